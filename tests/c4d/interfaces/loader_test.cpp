// Type identities of the interface system, and the loader of the sibling
// library's factory, run against the fixture library that the build puts
// beside this program as "pyrexa.so" (and copies of it that a test loads
// itself): search order, the stub's replacement, the failure lines, the
// plug-in's directory; and the client half of create_instance.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "C4D/common/plugin_ids.h"
#include "C4D/interfaces/interface_loader.h"
#include "C4D/interfaces/proxy_interface.h"
#include "Core/util/plugin_directory.h"
#include "c4d.h"
#include "c4d_library_table.h"
#include "host_stub.h"
#include "support/api_library_fixture.h"
#include "support/file_copy.h"

namespace {

using test_support::ApiFixtureRecord;
using test_support::ApiFixtureTagFunction;
using test_support::fixture_record;
using test_support::kFixtureLibraryVersion;
using test_support::kFixtureServerVersion;

// Exercises the type hashes and the process-wide factory pointer that starts as a stub and is
// replaced by the function of a loaded library. The first request looks through the images already
// loaded, then opens the file in the plug-in's directory, and is finally answered by the factory
// found there; unloading restores the stub. Tests tell the libraries apart by the tag each one
// exports and count calls through the fixture's record. Since the pointer and the loaded images
// outlive a single test, the fixtures reset them before and after each case.
const std::string kDir = VLX_API_FIXTURE_DIR;
const std::string kFileLibrary = kDir + "/pyrexa.so";
const std::string kImageLibrary = kDir + "/api_fixture_image.so";
const std::string kPlainLibrary = kDir + "/api_fixture_plain.so";

const uint64_t kFactoryHash = kvl::type_id<kvl::c4d::LibSlvAdapterI::Factory>().hash;

// True while the library is loaded into the process (adds no reference).
bool loaded(const std::string& path) {
  // RTLD_NOLOAD opens nothing new, but on success it still takes a reference, which the dlclose
  // below returns. Without that, asking the question would keep the library loaded and spoil later
  // unload checks.
  void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// Names the library that holds an address: dladdr gives the image's file name, and the handle for
// that name gives its tag function. An empty text means that one of these steps failed.
std::string tag_of_library_of(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info)) return "";
  void* h = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (!h) return "";
  auto f = reinterpret_cast<ApiFixtureTagFunction>(dlsym(h, "api_fixture_tag"));
  // This returns just the reference taken above. The function is still called afterwards, which
  // relies on somebody else, here the loader, keeping the image in memory.
  dlclose(h);
  return f ? f() : "";
}

// Resolves links and relative parts so that two spellings of one folder compare equal. A path that
// cannot be resolved comes back unchanged, so a failed comparison still shows it.
std::string real(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// Every case starts and ends with the stub and no library of the loader.
struct LoaderTest : ::testing::Test {
  void SetUp() override { slv::unload_api_library(); }
  void TearDown() override {
    // The loader lets go first, because its factory pointer may lead into one of the images closed
    // below.
    slv::unload_api_library();
    for (void* h : opened) dlclose(h);
  }
  // Opens an image for the length of the test and records the handle for TearDown. RTLD_LOCAL
  // keeps its symbols out of the global scope, so the loader has to look into the image itself to
  // find a factory there.
  void* open(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (h) opened.push_back(h);
    return h;
  }
  std::vector<void*> opened;
};

// --- Type identities ----------------------------------------------------------------

TEST(TypeIdentity, TypeNameLengthStopsAtTheFirstZeroWithinSixtyFourBytes) {
  char full[64];
  // All 64 bytes are filled and no terminator is left, so a plain strlen would run past the array.
  // The expected length of 64 proves that the count is bounded by the buffer size.
  std::memset(full, 'x', sizeof full);
  char early[64] = "S3c4d";
  struct Case {
    const char* name;
    const char* buffer;
    size_t length;
  };
  const Case cases[] = {
      {"the root interface", kvl::Interface::kTypeName, 21},
      {"the proxy interface", kvl::c4d::SlvProxyObjectI::kTypeName, 22},
      {"a short text", early, 5},
      {"a buffer without a zero", full, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kvl::type_name_length(c.buffer), c.length);
  }
}

TEST(TypeIdentity, IdsHashTheirTypeNamesWithFnv1) {
  // The reference values are 64-bit FNV-1 computed independently (Python).
  struct Case {
    const char* text;
    uint64_t hash;
  };
  const Case cases[] = {
      {"", 0xcbf29ce484222325ull},
      {"a", 0xaf63bd4c8601b7beull},
      {"S9interface9Interface", 0xee959a70576b0968ull},
      {"S3c4d15SlvProxyObjectI", 0xadc073f27b98cdf7ull},
      {"S3slv17C4DFluidContainer", 0x373bfc6521f29976ull},
      {"S3c4d14LibSlvAdapterI7Factory", 0x8da10560d585022aull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char buffer[64] = {};
    // The buffer is zeroed and longer than the texts, so what follows the name is zero and must
    // not enter the hash.
    std::strcpy(buffer, c.text);
    const kvl::TypeId id = kvl::TypeId::of(buffer);
    // FNV-1 multiplies first and then mixes in the byte. For "a" the low byte of the start value,
    // 0x25, times the prime's 0xb3 ends in 0xdf, and 0xdf xor 0x61 gives the final 0xbe. Swapping
    // the two steps would give FNV-1a and different ids. The empty text leaves the start value
    // untouched.
    EXPECT_EQ(id.hash, c.hash);
    EXPECT_EQ(id.length, std::strlen(c.text));
  }
  EXPECT_EQ(kvl::type_id<kvl::Interface>().hash, 0xee959a70576b0968ull);
  EXPECT_EQ(kFactoryHash, 0x8da10560d585022aull);
  // Identity is the hash alone.
  EXPECT_EQ((kvl::TypeId{"one", 3, 7}), (kvl::TypeId{"two", 3, 7}));
}

// --- The factory loader -------------------------------------------------------------

TEST_F(LoaderTest, TheFirstRequestLoadsTheLibraryBesideThePluginAndLaterOnesCallItsFactory) {
  // Guards the test's premise: if an earlier case had left the library loaded, the request below
  // would prove nothing about loading.
  ASSERT_FALSE(loaded(kFileLibrary));
  EXPECT_EQ(slv::api_factory(), &slv::api_factory_stub);

  kvl::Interface* first = slv::request_api_object(kFactoryHash);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(loaded(kFileLibrary));
  EXPECT_NE(slv::api_factory(), &slv::api_factory_stub);
  EXPECT_EQ(tag_of_library_of(reinterpret_cast<const void*>(slv::api_factory())), "file");
  // Fetched after the first request because the record is null while the library is not loaded.
  ApiFixtureRecord* r = fixture_record(kFileLibrary);
  ASSERT_NE(r, nullptr);
  // The request that caused the load is also the one passed on, so the count is 1 and the caller
  // does not have to ask twice.
  EXPECT_EQ(r->factory_requests, 1);
  EXPECT_EQ(r->last_requested_hash, kFactoryHash);
  EXPECT_NE(kvl::interface_cast<kvl::c4d::LibSlvAdapterI::Factory>(first), nullptr);
  // The caller owns the object it was given and has to release it; the record's counter shows that
  // the release reached the library.
  kvl::release(first);
  EXPECT_EQ(r->factories_released, 1);

  kvl::Interface* second = slv::request_api_object(kFactoryHash);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(r->factory_requests, 2);
  kvl::release(second);
  // A type the factory does not serve.
  EXPECT_EQ(slv::request_api_object(12345), nullptr);
  // The typed form also gives null for a type that the factory does not serve, here an interface
  // that containers hand out themselves.
  EXPECT_EQ(slv::request_api_interface<kvl::c4d::SlvProxyObjectI>(), nullptr);
}

TEST_F(LoaderTest, ALoadedImageThatExportsTheFactoryIsUsedBeforeTheFile) {
  ASSERT_NE(open(kImageLibrary), nullptr);
  kvl::Interface* object = slv::request_api_object(kFactoryHash);
  ASSERT_NE(object, nullptr);
  kvl::release(object);
  EXPECT_EQ(tag_of_library_of(reinterpret_cast<const void*>(slv::api_factory())), "image");
  EXPECT_EQ(fixture_record(kImageLibrary)->factory_requests, 1);
  // The image search succeeded, so the file beside the program was not opened at all.
  EXPECT_FALSE(loaded(kFileLibrary));
}

TEST_F(LoaderTest, TheSearchGivesBackTheImagesWithoutTheFactory) {
  void* plain = open(kPlainLibrary);
  ASSERT_NE(plain, nullptr);
  // The plain image has no factory, so the search passes over it and goes on to the file.
  kvl::release(slv::request_api_object(kFactoryHash));
  EXPECT_TRUE(loaded(kFileLibrary));
  // Closing the test's own reference unloads it: the search kept none.
  dlclose(plain);
  // The handle is already closed; left in the list, it would be closed a second time by TearDown.
  opened.clear();
  EXPECT_FALSE(loaded(kPlainLibrary));
}

TEST_F(LoaderTest, AFailedLoadWritesOneLineAndLeavesTheStub) {
  struct Case {
    const char* name;
    std::string path;
    std::string reason;  // part of the loader's error text
  };
  const Case cases[] = {
      {"missing file", kDir + "/missing.so", "cannot open shared object file"},
      {"library without the factory", kPlainLibrary, "undefined symbol: _korvel_api_factory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(slv::load_api_library(c.path));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string head = "Failed to load '" + c.path + "': ";
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(err.rfind(head, 0), 0u) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    // The first newline must also be the last character, which means exactly one line. An empty
    // text would pass this check, as npos equals 0 - 1 in size_t, but the prefix check above has
    // then already failed.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_EQ(slv::api_factory(), &slv::api_factory_stub);
    // This matters for the library without the factory: it does open, so the loader has to close
    // it again once the symbol is not found.
    EXPECT_FALSE(loaded(c.path));
  }
  testing::internal::CaptureStderr();
  // An empty path counts as nothing to load: the result is false, as for a failure, but no line is
  // written.
  EXPECT_FALSE(slv::load_api_library(""));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(LoaderTest, LoadingWhileAFactoryIsSetOpensNothing) {
  kvl::release(slv::request_api_object(kFactoryHash));
  // The plain library would fail if it were opened, as it has no factory. True therefore means
  // that a factory is already in place, not that this path was loaded.
  EXPECT_TRUE(slv::load_api_library(kPlainLibrary));
  EXPECT_FALSE(loaded(kPlainLibrary));
}

TEST_F(LoaderTest, UnloadingPutsTheStubBackAndTheNextRequestLoadsAgain) {
  // False says that there was nothing to unload; after the load below the same call returns true.
  EXPECT_FALSE(slv::unload_api_library());
  ASSERT_TRUE(slv::load_default_api_library());
  EXPECT_TRUE(slv::unload_api_library());
  EXPECT_EQ(slv::api_factory(), &slv::api_factory_stub);
  EXPECT_FALSE(loaded(kFileLibrary));
  kvl::Interface* object = slv::request_api_object(kFactoryHash);
  EXPECT_NE(object, nullptr);
  kvl::release(object);
  EXPECT_TRUE(loaded(kFileLibrary));
}

TEST_F(LoaderTest, WithoutThePluginsDirectoryNothingIsLoaded) {
  testing::internal::CaptureStderr();
  // An empty directory is refused before a path is built, with a message of its own in place of
  // the loader's error text.
  EXPECT_EQ(slv::request_with_api_library(kFactoryHash, ""), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to load 'pyrexa.so': the plug-in's directory is unknown\n");
  EXPECT_FALSE(loaded(kFileLibrary));
  // Joining an empty directory gives "/pyrexa.so", so this checks that the root folder was not
  // tried.
  EXPECT_FALSE(loaded("/pyrexa.so"));
}

TEST_F(LoaderTest, ConcurrentFirstRequestsAllGetTheFactory) {
  constexpr int kThreads = 8;
  // The workers raise this counter together, so it is atomic; it is read after the joins.
  std::atomic<int> served{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      if (kvl::Interface* o = slv::request_api_object(kFactoryHash)) {
        ++served;
        kvl::release(o);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(served.load(), kThreads);
  // Eight threads must give exactly eight factory calls: a thread that meets the stub during the
  // load still gets its request passed on, and passed on once.
  EXPECT_EQ(fixture_record(kFileLibrary)->factory_requests, kThreads);
}

TEST(LibraryPath, JoinsTheDirectoryWithOneSeparator) {
  struct Case {
    std::string dir, path;
  };
  const Case cases[] = {
      {"/a/b/", "/a/b/pyrexa.so"},
      {"/a/b", "/a/b/pyrexa.so"},
      {"C:\\plugins\\", "C:\\plugins\\pyrexa.so"},
      {"", "/pyrexa.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    // A separator is added unless the directory already ends in one, and a backslash counts too:
    // both "/a/b/" and "/a/b" give "/a/b/pyrexa.so".
    EXPECT_EQ(slv::api_library_path(c.dir), c.path);
  }
}

TEST(PluginDirectory, IsTheFolderOfThePluginsFileWithItsSeparator) {
  // The plug-in is linked into this program, which lives beside the
  // fixture library.
  const std::string dir = vlx::plugin_directory();
  // Asserted rather than expected, because back() on an empty string is undefined.
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(real(dir), real(kDir));
  EXPECT_EQ(slv::default_api_library_path(), dir + "pyrexa.so");
}

TEST_F(LoaderTest, APluginOpenedByARelativePathLoadsOnlyFromItsOwnFolderAfterTheWorkingFolderChanges) {
  namespace fs = boost::filesystem;
  // Each percent sign becomes a random hexadecimal digit, so runs at the same time do not share a
  // folder.
  const fs::path tmp = fs::temp_directory_path() / fs::unique_path("solvane-loader-%%%%%%");
  const fs::path installed = tmp / "installed" / "plugins";
  const fs::path planted = tmp / "elsewhere" / "plugins";
  fs::create_directories(installed);
  fs::create_directories(planted);
  // The working folder and the files go back however the case ends.
  struct Restore {
    fs::path working, tmp;
    // A failed ASSERT returns from the test early, and the destructor still runs then. It leaves
    // the temporary folder before deleting it, and the error_code overloads keep it from throwing.
    ~Restore() {
      boost::system::error_code ec;
      fs::current_path(working, ec);
      fs::remove_all(tmp, ec);
    }
  } restore{fs::current_path(), tmp};
  // (Copied by reading and writing: the build may lie on another file system.)
  ASSERT_TRUE(test_support::copy_file_bytes(kDir + "/plugin_directory_probe.so", (installed / "probe.so").string()));
  ASSERT_TRUE(test_support::copy_file_bytes(kFileLibrary, (installed / "pyrexa.so").string()));
  // A sibling planted where the path would lead.
  ASSERT_TRUE(test_support::copy_file_bytes(kImageLibrary, (planted / "pyrexa.so").string()));

  fs::current_path(tmp / "installed");
  void* probe = open("./plugins/probe.so");
  ASSERT_NE(probe, nullptr) << dlerror();
  // From here "./plugins/" leads to the planted folder. A directory worked out from the relative
  // path at this point would be the wrong one.
  fs::current_path(tmp / "elsewhere");
  const auto folder_of_probe = reinterpret_cast<const char* (*)()>(dlsym(probe, "probe_plugin_directory"));
  ASSERT_NE(folder_of_probe, nullptr);
  const std::string dir = folder_of_probe();
  // The probe must report an absolute path, with links resolved and the separator at the end,
  // although it was opened by a relative one.
  EXPECT_EQ(dir, real(installed.string()) + "/");

  kvl::Interface* object = slv::request_with_api_library(kFactoryHash, dir);
  EXPECT_NE(object, nullptr);
  kvl::release(object);
  // The installed copy carries the tag "file" and the planted one "image", so the tag shows which
  // of the two files was loaded.
  EXPECT_EQ(tag_of_library_of(reinterpret_cast<const void*>(slv::api_factory())), "file");
  EXPECT_FALSE(loaded((planted / "pyrexa.so").string()));
}

// --- The client half of create_instance -----------------------------------------

struct CreateInstanceClientTest : ::testing::Test {
  void SetUp() override {
    host_stub::reset();
    slv::set_create_instance(nullptr);
  }
  void TearDown() override {
    // The provider may point into the opened image, so it is cleared before the image is closed.
    slv::set_create_instance(nullptr);
    host_stub::reset();
    if (handle) dlclose(handle);
  }
  void* handle = nullptr;
};

TEST_F(CreateInstanceClientTest, TheHostLibrarysProviderAnswersTheVersionQueries) {
  // Before a provider is set, the queries still have defined answers: version 0 and a null
  // instance.
  EXPECT_FALSE(slv::open_lib_slv_provider());  // no host library
  EXPECT_EQ(slv::server_version(), 0u);
  EXPECT_EQ(slv::call_create_instance(6), nullptr);

  handle = dlopen(kImageLibrary.c_str(), RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr);
  host_stub::LibraryTable table(88);
  ASSERT_TRUE(table.install(kLibSlvId, 6));
  // An installed table is not enough; opening also needs the entry itself and reports false
  // without it.
  EXPECT_FALSE(slv::open_lib_slv_provider());  // no entry at 64 yet
  table.set(64, reinterpret_cast<intptr_t* (*)(intptr_t*, void*)>(dlsym(handle, "api_fixture_entry")));
  ASSERT_TRUE(slv::open_lib_slv_provider());
  EXPECT_EQ(slv::server_version(), kFixtureServerVersion);
  EXPECT_EQ(slv::library_version(), kFixtureLibraryVersion);
  // A provider does not guarantee an instance: this request is refused with null although the
  // version queries work.
  EXPECT_EQ(slv::call_create_instance(9), nullptr);
}

TEST_F(CreateInstanceClientTest, AFileThatCannotBeOpenedGetsTheLoadersErrorLine) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(slv::load_create_instance(kDir + "/missing.so"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("missing.so"), std::string::npos) << err;
  EXPECT_EQ(err.back(), '\n');
  // The failed load leaves no provider behind, so the call gives null as it did before.
  EXPECT_EQ(slv::call_create_instance(6), nullptr);
}

}  // namespace
