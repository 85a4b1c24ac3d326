// External credential processes: the output document, the command's
// failures, the time limit, and the child killed when the caller gives up.

#include "sdk/providers/credential_process.hpp"

#include "sdk/orchestrator/race.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/sdk/provider_support.hpp"
#include "tests/sdk/test_loop.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

namespace quillon::sdk::providers {
namespace {

using fixture::cause_text;
using testing::LogCapture;

// Checks the credential-process provider at two levels: the output parser is called directly on
// literal documents, and the whole provider is run on small shell scripts. The CredentialProcess
// fixture writes each script, adds a marker argument and blocks on its loop until the answer
// arrives. The two kill tests put a StuckChild behind the provider and drive time by a manual
// clock. Their order matters: read the pid, wait until the sleeps are registered, advance the
// clock, take the answer, then probe the pid.
TEST(CredentialProcessDocument, Members) {
  LogCapture logs(log::Level::Debug);
  auto plain =
      parse_credential_process_json_credentials(R"({"Version": 1, "AccessKeyId": "AK", "SecretAccessKey": "SK"})");
  ASSERT_TRUE(plain) << display_string(plain.error());
  EXPECT_EQ(plain->access_key_id(), "AK");
  EXPECT_FALSE(plain->session_token());
  EXPECT_FALSE(plain->expires_after());
  EXPECT_EQ(plain->provider_name(), "CredentialProcess");
  EXPECT_EQ(logs.count("no expiration provided for credentials provider credentials. these credentials will never be "
                       "refreshed."),
            1u);

  auto full = parse_credential_process_json_credentials(
      R"({"version": 1.0, "ACCESSKEYID": "AK", "secretaccesskey": "S\u004B", "SessionToken": "T",
          "Expiration": "2030-01-02T03:04:05+00:00", "Extra": {"a": [1, {"b": null}]}, "AccessKeyId": "AK2"})");
  ASSERT_TRUE(full) << display_string(full.error());
  EXPECT_EQ(full->access_key_id(), "AK2");
  EXPECT_EQ(full->secret_access_key(), "SK");
  EXPECT_EQ(full->session_token(), "T");
  // 2030-01-01T00:00:00Z is 1893456000; one day (86400) and 03:04:05 (11045) more make 1893553445.
  EXPECT_EQ(full->expires_after(), SystemTime(std::chrono::seconds(1'893'553'445)));
}

TEST(CredentialProcessDocument, Refusals) {
  // The expected texts are prefixes, so entries ending in a colon or a full stop leave out the
  // detail that follows. A member of the wrong JSON type counts as missing, as the string "1" and
  // the number 5 show, while a number that is no known version gets an error of its own.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"Version": "1", "AccessKeyId": "AK", "SecretAccessKey": "SK"})",
       "Expected field `Version` in response but it was missing"},
      {R"({"Version": 2, "AccessKeyId": "AK", "SecretAccessKey": "SK"})",
       "Invalid field in response: `version`. unknown version number: 2"},
      {R"({"Version": 1.5, "AccessKeyId": "AK", "SecretAccessKey": "SK"})", "Invalid field in response: `Version`. "},
      {R"({"Version": 1, "SecretAccessKey": "SK"})", "Expected field `AccessKeyId` in response but it was missing"},
      {R"({"Version": 1, "AccessKeyId": 5, "SecretAccessKey": "SK"})",
       "Expected field `AccessKeyId` in response but it was missing"},
      {R"({"Version": 1, "AccessKeyId": "AK"})", "Expected field `SecretAccessKey` in response but it was missing"},
      {R"({"Version": 1, "AccessKeyId": "AK", "SecretAccessKey": "SK", "Expiration": "tomorrow"})",
       "Invalid field in response: `Expiration`. "},
      {"", "invalid JSON in response: expected a JSON document starting with `{`"},
      {"[]", "invalid JSON in response: expected a JSON document starting with `{`"},
      {R"({"Version": 1} {})", "found more JSON tokens after completing parsing"},
      {R"({"Version": 1)", "invalid JSON in response: "},
  };
  for (const auto& [doc, text] : cases) {
    auto r = parse_credential_process_json_credentials(doc);
    ASSERT_FALSE(r) << doc;
    EXPECT_TRUE(display_string(r.error()).starts_with(text)) << doc << " -> " << display_string(r.error());
  }
}

class CredentialProcess : public ::testing::Test {
 protected:
  // A script in the temporary directory; the command runs it with
  // arguments that must never be shown.
  std::string script(std::string_view name, std::string_view body) {
    const auto path = dir_.path() / name;
    // The stream is a temporary, closed at the end of this statement. The file must be closed
    // before it is run, since Linux refuses to execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
    // The argument is a marker: the tests search logs and error texts for s3cr3t to prove that
    // arguments do not leak.
    return path.string() + " --token s3cr3t-argument";
  }
  config::CredentialsResult run(const CredentialProcessProvider& p) {
    // The get() blocks, so the provider passed by reference outlives the work spawned on the loop.
    return loop_.spawn(config::future::ProvideCredentials::wait(p.provide_credentials())).get();
  }
  // Declared before the loop and so destroyed after it: the scripts are still on disk while the
  // loop shuts down.
  testing::TempDir dir_;
  fixture::Loop loop_;
};

TEST_F(CredentialProcess, PrintsCredentials) {
  // Captured at trace level, so that the search for the argument below also covers the most
  // detailed messages.
  LogCapture logs(log::Level::Trace);
  const CredentialProcessProvider p(
      script("ok.sh", R"(printf '{"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK"}')"));
  auto got = run(p);
  ASSERT_TRUE(got) << DisplayErrorContext(got.error()).to_string();
  EXPECT_EQ(got->access_key_id(), "AK");
  const std::string form = debug_string(p);
  EXPECT_TRUE(form.starts_with("CredentialProcessProvider { command: \"")) << form;
  // The script's path stays readable and what follows it is replaced by the marker text. A command
  // without arguments, such as /bin/tool below, is shown whole.
  EXPECT_TRUE(form.ends_with("ok.sh ** arguments redacted **\" }")) << form;
  for (const auto& e : logs.events()) EXPECT_EQ(e.message.find("s3cr3t"), std::string::npos) << e.message;
  EXPECT_EQ(debug_string(CredentialProcessProvider("/bin/tool")),
            "CredentialProcessProvider { command: \"/bin/tool\" }");
}

TEST_F(CredentialProcess, FailuresAreProviderErrorsWithoutSecrets) {
  struct Case {
    std::string body;
    std::string cause_prefix;
  };
  // The first script's error text goes to stderr and must not reach the displayed error. The
  // second kills its parent, the shell the provider started, so the status is a signal and not an
  // exit code. The third prints the octal bytes 377 and 376, which cannot occur in UTF-8.
  const std::vector<Case> cases = {
      {"echo 'secret-on-stderr' >&2; exit 1",
       "Error retrieving credentials: external process exited with code exit status: 1. Stderr: "},
      {"kill -9 $PPID", "Error retrieving credentials: external process exited with code signal: 9 (SIGKILL)"},
      {R"(printf '\377\376')",
       "Error retrieving credentials from external process: could not decode output as UTF-8: "},
      {R"(printf '{"Version":2,"AccessKeyId":"A","SecretAccessKey":"S"}')",
       "Error retrieving credentials from external process, could not parse response: Invalid field in response: "
       "`version`. unknown version number: 2"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The counter gives each case a script of its own: fail0.sh, fail1.sh and so on.
    const CredentialProcessProvider p(script("fail" + std::to_string(n++) + ".sh", c.body));
    auto got = run(p);
    ASSERT_FALSE(got) << c.body;
    EXPECT_EQ(got.error().kind(), config::CredentialsError::Kind::ProviderError);
    const std::string text = DisplayErrorContext(got.error()).to_string();
    EXPECT_TRUE(cause_text(got.error()).starts_with(c.cause_prefix)) << cause_text(got.error());
    EXPECT_EQ(text.find("secret-on-stderr"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
  }
}

// The child reports its pid through a FIFO and then waits forever.
class StuckChild {
 public:
  // The FIFO has to exist before the script starts; otherwise the shell's redirection would create
  // a regular file, and opening that does not wait for the other side.
  explicit StuckChild(const std::filesystem::path& dir) : fifo_((dir / "pid.fifo").string()) {
    ::mkfifo(fifo_.c_str(), 0600);
  }
  // Here $PPID is the parent of the script, not the script itself. The exec turns the script's
  // shell into the sleep, so no further process stands between them.
  std::string body() const { return "echo $PPID > " + fifo_ + "; exec sleep 1000"; }
  // Blocks until the child has written the pid of the shell the provider
  // started.
  pid_t pid() const {
    // Opening a FIFO for reading waits until a writer opens it, which is what holds the test until
    // the script is running.
    std::ifstream in(fifo_);
    pid_t p = 0;
    in >> p;
    // If nothing could be read this is 0. Signalling pid 0 addresses the test's own process group,
    // so gone(0) is false and the test fails instead of passing by accident.
    return p;
  }

 private:
  std::string fifo_;
};

bool gone(pid_t pid) {
  // Signal 0 delivers nothing and just tests whether the process exists. A killed child that has
  // not been waited for still exists, so this turns true after it has been reaped as well. Other
  // errors, such as a lack of permission, do not count as gone.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST_F(CredentialProcess, TimeLimitKillsTheChild) {
  ManualClock clock;
  StuckChild child(dir_.path());
  const CredentialProcessProvider p(script("stuck.sh", child.body()), clock.sleep_impl(), Duration::from_secs(30));
  auto pending = loop_.spawn(config::future::ProvideCredentials::wait(p.provide_credentials()));
  const pid_t pid = child.pid();
  // The provider's time limit must already be sleeping on the manual clock, so that the advance
  // below reaches it.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(Duration::from_secs(30));
  auto got = pending.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), config::CredentialsError::Kind::ProviderTimedOut);
  EXPECT_EQ(display_string(got.error()), "credentials provider timed out after 30 seconds");
  // Probed once, without a retry: the child has to be dead and reaped by the time the answer is
  // delivered.
  EXPECT_TRUE(gone(pid));
}

TEST_F(CredentialProcess, CallerGivingUpKillsTheChild) {
  ManualClock clock;
  StuckChild child(dir_.path());
  // The limit of 600 seconds lies far beyond the one second advanced below, so the timeout cannot
  // be what ends the child.
  const CredentialProcessProvider p(script("stuck.sh", child.body()), clock.sleep_impl(), Duration::from_secs(600));
  Sleep give_up = clock.sleep_impl().sleep(Duration::from_secs(1));
  auto pending = loop_.spawn(
      orchestrator::race(config::future::ProvideCredentials::wait(p.provide_credentials()), std::move(give_up)));
  const pid_t pid = child.pid();
  // Two sleeps are expected: the caller's one second and the provider's own limit.
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  clock.advance(Duration::from_secs(1));
  // The race yields no value when the sleep finishes first. The provider's unfinished work is then
  // abandoned, and that alone has to kill the child.
  EXPECT_FALSE(pending.get().has_value());
  EXPECT_TRUE(gone(pid));
}

}  // namespace
}  // namespace quillon::sdk::providers
