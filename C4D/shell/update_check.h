#pragma once
// The check for a newer version of the plug-in: a form POST of the build's
// identity to the update server, answered with key=value lines of which
// download_url and version_name count. A manual check always answers the
// user; an automatic one runs at most once per 24 hours and speaks only of
// an update. Both store the time of the check under "last_update_check" in
// the settings file before the request.
//
// The request runs on a thread of its own, so the host's main thread never
// waits for the network; its answer (a question or a message box) is posted
// to the main thread.
#include <boost/date_time/posix_time/ptime.hpp>
#include <functional>
#include <map>
#include <string>

class WebServiceRequest;

// The update server and the maker's online help (https both).
inline constexpr const char* kUpdateServerUrl = "https://update.solvane.example/";
inline constexpr const char* kHelpPageUrl = "https://help.solvane.example/en/c4d/";
inline constexpr const char* kLastUpdateCheckKey = "last_update_check";

// Where the checks ask and what they take as the time.
struct UpdateService {
  std::string url = kUpdateServerUrl;
  // Certificate authorities to trust instead of the system's (PEM); empty:
  // the system's.
  std::string ca_file;
  // The current UTC time; the system's calendar time when empty.
  std::function<boost::posix_time::ptime()> now;
};
// The service of later checks (tests give their own server and clock).
void set_update_service(const UpdateService& service);

// The ten parameters of the build (operating_system ... revision).
void add_update_parameters(WebServiceRequest& request);

// The check's request and answer, on the check's thread: adds the
// parameters, performs the request and returns what is to be shown on the
// main thread (empty: nothing). An answer whose download_url is not an
// https address counts as no update.
std::function<void()> check_for_updates(WebServiceRequest& request, bool manual);
// What a check shows for the server's answer (its key=value lines): the
// question for a download_url that is an https address, else, for a manual
// check, the message that there is no update; empty: nothing.
std::function<void()> update_reply(const std::map<std::string, std::string>& answer, bool manual);

// The question "Update <name> is available. ..." with Yes and No; Yes opens
// the address in the web browser. Main thread.
void ask_download_update(const std::string& url, const std::string& version_name);

// The check of the update command (manual) or of a start (automatic), on
// the main thread: the 24-hour rule, the time stamp, then the request on
// the check's thread. Does nothing on another thread or while a check
// runs; never throws.
void start_update_check(bool manual);
// True while a check's request runs.
bool update_check_running();
// Ends a running check (its request is aborted, its answer dropped) and
// waits for its thread. The plug-in's end.
void stop_update_check();
// Waits until no check runs (for tests); false after the time-out.
bool wait_for_update_check(int milliseconds);
