#include "tools/render/png_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Core/io/binary_container_file.h"
#include "Core/io/frame_files.h"
#include "Core/util/string_util.h"

namespace vlx {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void on_png_error(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  if (error) *error = message;
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Encodes the image into the open file; 0, or the errno of the failed
// write (-1 with libpng's text in `png_error` when the system gave none).
int encode_png(std::FILE* file, const RGBA8Image& image, std::string& png_error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &png_error, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, nullptr);
    return ENOMEM;
  }
  std::vector<png_bytep> rows(size_t(image.height));
  for (int y = 0; y < image.height; ++y)
    rows[size_t(y)] = const_cast<png_bytep>(image.pixels.data() + size_t(y) * size_t(image.width) * 4);
  errno = 0;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    // libpng's own text ("Write Error") says less than the system's.
    return errno != 0 ? errno : -1;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  errno = 0;
  if (std::fflush(file) != 0 || std::ferror(file)) return errno != 0 ? errno : EIO;
  return 0;
}

bool complete_image(const RGBA8Image& image, std::string& error) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() < size_t(image.width) * size_t(image.height) * 4) {
    error = "empty or incomplete image";
    return false;
  }
  return true;
}

// The message of a failed write: the system's cause, or libpng's.
std::string write_failure(const std::string& shown, int cause, const std::string& png_error) {
  return "cannot write " + shown + ": " + (cause > 0 ? std::string(std::strerror(cause)) : png_error);
}

}  // namespace

bool write_png(const std::string& path, const RGBA8Image& image, std::string& error) {
  if (!complete_image(image, error)) return false;
  auto cannot_write = [&](int cause, const std::string& png_error = std::string()) {
    error = write_failure(shell_quote(path), cause, png_error);
    return false;
  };
  // The picture is written under a name of its own and takes its final name
  // only when it is complete: a failed write leaves no partial file behind.
  // A link is written through to its target, a device or pipe in place.
  OutputFile out(path);
  if (out.problem()) {
    // The path is named, or the last temporary name tried when every one
    // was taken (EEXIST).
    const std::string& named = out.problem() == EEXIST ? out.failed_file() : path;
    error = write_failure(shell_quote(named), out.problem(), std::string());
    return false;
  }
  const int fd = out.in_place() ? ::open(out.write_path().c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY) : out.take_fd();
  if (fd < 0) return cannot_write(errno);
  File file(::fdopen(fd, "wb"));
  if (!file) {
    const int e = errno;
    ::close(fd);
    return cannot_write(e);
  }
  std::string png_error;
  if (const int e = encode_png(file.get(), image, png_error)) {
    file.reset();
    out.discard();
    return cannot_write(e, png_error);
  }
  if (std::fclose(file.release()) != 0) {
    const int e = errno;
    out.discard();
    return cannot_write(e);
  }
  if (const int e = out.commit()) return cannot_write(e);
  return true;
}

bool write_png_in(int folder_fd, const std::string& name, const std::string& shown, const RGBA8Image& image,
                  std::string& error) {
  if (!complete_image(image, error)) return false;
  struct stat st {};
  if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    error = "cannot write " + shown + ": a folder stands in its place";
    return false;
  }
  const NewTemporary made = create_temporary(folder_fd, name);
  const std::string& temp = made.name;
  auto fail = [&](int cause, const std::string& png_error = std::string()) {
    ::unlinkat(folder_fd, temp.c_str(), 0);
    error = write_failure(shown, cause, png_error);
    return false;
  };
  const int fd = made.fd;
  if (fd < 0) {
    // Every temporary name tried was taken: the last one is named, in the
    // picture's folder.
    error = write_failure(made.error == EEXIST ? shell_quote(temp) : shown, made.error, std::string());
    return false;
  }
  File file(::fdopen(fd, "wb"));
  if (!file) {
    const int e = errno;
    ::close(fd);
    return fail(e);
  }
  std::string png_error;
  if (const int e = encode_png(file.get(), image, png_error)) {
    file.reset();
    return fail(e, png_error);
  }
  if (::fsync(::fileno(file.get())) != 0) {
    const int e = errno;
    file.reset();
    return fail(e);
  }
  if (std::fclose(file.release()) != 0) return fail(errno);
  // The rename replaces the entry itself: a link, a pipe or a device there
  // is never followed or opened.
  if (::renameat(folder_fd, temp.c_str(), folder_fd, name.c_str()) != 0) return fail(errno);
  ::fsync(folder_fd);
  return true;
}

bool read_png(const std::string& path, RGBA8Image& image, std::string& error) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = "cannot open " + path;
    return false;
  }
  png_byte signature[8];
  if (std::fread(signature, 1, 8, file.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    error = path + " is not a PNG file";
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    error = "out of memory";
    return false;
  }
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file.get());
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const int depth = png_get_bit_depth(png, info), type = png_get_color_type(png, info);
  if (depth != 8 || (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGB_ALPHA)) {
    png_destroy_read_struct(&png, &info, nullptr);
    error = path + ": only 8-bit RGB and RGBA images are read";
    return false;
  }
  if (type == PNG_COLOR_TYPE_RGB) png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  image.width = int(w);
  image.height = int(h);
  image.pixels.assign(size_t(w) * size_t(h) * 4, 0);
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = image.pixels.data() + size_t(y) * size_t(w) * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace vlx
