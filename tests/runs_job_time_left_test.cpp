// The time left that the main job prints, against the time the job really
// takes: a test that runs alone, as the time it watches is that of the
// machine.
#include <string>

#include <boost/regex.hpp>

#include "runs_job_support.h"

namespace runstest {
namespace {

// The time left that the progress lines give covers the read-back and the
// pictures: on a small job whose pictures take most of its time, from frame
// 10 on it lies between 0.6 and 2.5 times the time the job really took from
// each line on (give or take the half second of the lines' rounding). Alone
// on two cores the ratio keeps within 1.0 to 1.45; what widens the band is
// other programs taking the cores, or giving them back, after the job
// measured its parallel speed (four such jobs on two cores: 0.7 to 1.8).
// Tests that start and end beside it do that without bound, so this one
// runs with no other test beside it.
TEST(MainJob, TheTimeLeftOfASmallJobCoversItsPictures) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  Job job({"--size", "32", "--frames", "24", "--threads", "2", "--cache", dir}, tmp.file("out.txt"),
          tmp.file("err.txt"));
  const WatchedRun run = watch(job);
  ASSERT_EQ(run.status, 0) << job.out() << job.err();
  const boost::regex left(R"(^frame (\d+)/24: .* about (\d+):(\d\d) left$)");
  int checked = 0;
  for (const TimedLine& l : run.lines) {
    boost::smatch m;
    if (!boost::regex_match(l.text, m, left) || std::stoi(m[1]) < 10) continue;
    const double said = 60.0 * std::stoi(m[2]) + std::stoi(m[3]);
    const double real = run.ended - l.at;
    // The line says whole seconds (rounded): half a second either way.
    EXPECT_GE(said, 0.6 * real - 0.5) << l.text << " (" << real << " s followed)";
    EXPECT_LE(said, 2.5 * real + 0.5) << l.text << " (" << real << " s followed)";
    ++checked;
  }
  EXPECT_EQ(checked, 15) << job.out();
  // The real time of the job, its end line's among them.
  EXPECT_TRUE(boost::regex_search(job.out(), boost::regex(R"(Done in \d+:\d\d \(simulation \d+:\d\d, read-back \d+:\d\d, pictures \d+:\d\d\))")))
      << job.out();
}

}  // namespace
}  // namespace runstest
