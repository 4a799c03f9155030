#include "Core/util/string_util.h"

#include <iomanip>
#include <locale>
#include <sstream>

namespace vlx {

std::string format_duration(unsigned flags, double t) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os.fill('0');
  const bool units = flags & kDurationUnitLetters;
  const bool skip_zero = flags & kDurationSkipZero;
  bool written = false;
  if (flags & kDurationHours) {
    const long long h = static_cast<long long>(t / 3600.0);
    if (!(h == 0 && skip_zero)) {
      os << h;
      if (units) os << "h";
      t -= double(h) * 3600.0;
      written = true;
    }
  }
  if (!units && written) os << ":";
  if (flags & kDurationMinutes) {
    const long long m = static_cast<long long>(t / 60.0);
    if (!(m == 0 && skip_zero)) {
      if (written) os << std::setw(2);
      os << m;
      if (units) os << "m";
      t -= double(m) * 60.0;
      written = true;
    }
  }
  if (!units && written && (flags & (kDurationSeconds | kDurationMilliseconds))) os << ":";
  if (flags & kDurationSeconds) {
    if (written) os << std::setw(2);
    const long long s = static_cast<long long>(t);
    os << s;
    if (flags & kDurationMilliseconds) os << "." << std::setw(3) << static_cast<long long>((t - double(s)) * 1000.0);
    if (units) os << "s";
  } else if (flags & kDurationMilliseconds) {
    os << std::setw(3) << static_cast<long long>(t * 1000.0);
    if (units) os << "ms";
  }
  return os.str();
}

}  // namespace vlx
