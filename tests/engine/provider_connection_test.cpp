/*
 * Runs the engine's start-up from the list of clusters, or from the configuration file, up to the
 * session open, and checks the error each failing step hands back. Most tests swap in their own
 * cluster provider factory through set_cluster_provider_factory, which is process-wide, so the
 * former one is put back afterwards. The factories and connections count what they are asked for
 * and what is still alive, and the tests read those counters to see how far a start-up went and
 * what it released. One test connects to a simulated HSM with real files instead. Start-ups cut by
 * a process exit run in forked children that report through their exit status.
 */
#include "engine/provider_connection.hpp"

#include "engine/context.hpp"
#include "engine/runtime/event_loop.hpp"
#include "engine/runtime/start_up.hpp"
#include "link/authentication_data.hpp"
#include "provider/front/tavrin_connection.hpp"
#include "simulator/simulator.hpp"
#include "tests/common/current_test.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/common/temp_dir.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace quillon::engine {
namespace {

// Its display text comes back unchanged as the start-up's error when a single cluster is refused,
// so the expected text in the tests repeats it word for word.
class ProviderError final : public core::QuillonInnerError {
 public:
  std::string to_string() const override { return "HSM 127.0.0.2 refused the connection"; }
  std::string debug_string() const override { return "Refused"; }
  bool error_cause() const override { return true; }
  bool retryable() const override { return true; }
};

// Refuses every cluster and counts the entries it was given.
class RefusingFactory final : public ClusterProviderFactory {
 public:
  // Atomic because the coroutine that raises it need not run on the thread of the test that resets
  // and reads it.
  std::atomic<int> entries{0};
  core::AsyncResult<core::SharedConnection, core::BoxedError> create_provider_connection(
      config::QuillonCluster, core::SdkVersion, std::optional<config::GlobalOptions>) override {
    // Counted before the refusal, so a refused entry still counts as tried. An entry whose type
    // name is unknown does not get this far.
    ++entries;
    co_return std::unexpected(core::box_error(ProviderError{}));
  }
};

// How a session open ends: refused; or, as a host stopping its children as
// they start up has it, the process exits as it begins and it then never
// ends, or is refused (the link's connect gave up for the exit).
enum class SessionOpen { Refused, ExitThenNoAnswer, ExitThenRefused };

// A connected cluster that cannot open sessions; it counts the live ones.
class RefusingConnection final : public core::Connection {
 public:
  // The counter goes up here and down in the destructor, so it shows how many connections some
  // shared pointer still holds. It is shared rather than owned, so a test can read it after the
  // last connection is gone.
  RefusingConnection(std::shared_ptr<std::atomic<int>> live, SessionOpen how) : live_(std::move(live)), how_(how) {
    ++*live_;
  }
  ~RefusingConnection() override { --*live_; }
  core::AsyncResult<core::SharedSession, core::OpenSessionError> open_session(core::SessionType) override {
    // The exit is noted inside the session open, when the cluster has already connected, so what
    // gets cut is this step and not the connect before it.
    if (how_ != SessionOpen::Refused) note_process_exit();
    if (how_ == SessionOpen::ExitThenNoAnswer) {
      // A timer set to the latest possible time keeps the coroutine suspended for good, so the
      // start-up can end only by ceasing to wait for it. Were the wait cancelled, use_awaitable
      // would throw, and the refusal below would still not be reached.
      asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
      co_await never.async_wait(asio::use_awaitable);
    }
    // The login hands this error on: it reads "Too many sessions already opened" as text and
    // OpenSession(TooManySessions) in its debug form.
    co_return std::unexpected(core::OpenSessionError(core::OpenSessionError::TooManySessions{}));
  }
  // The reference points into this object, so it is good only while the connection lives.
  const config::ClusterDetails& configuration() const override { return details_; }
  std::string debug_string() const override { return "RefusingConnection"; }
  core::Async<bool> is_device_present() override { co_return true; }
  core::Async<bool> key_availability_reachable() override { co_return true; }
  // Never asked by the start-up.
  core::AsyncResult<core::DeviceInfo, core::DeviceInfoError> get_device_info() override { throw Unused(); }
  core::AsyncResult<std::vector<core::DeviceInfo>, core::DeviceInfoError> get_all_device_info() override {
    throw Unused();
  }
  core::AsyncResult<core::Bytes, core::DeviceInfoError> get_supported_operation_types() override { throw Unused(); }

 private:
  // The functions that throw this contain no co_return and so are plain functions, not coroutines:
  // the throw leaves at the call itself, not when a result is awaited.
  struct Unused {};
  std::shared_ptr<std::atomic<int>> live_;
  SessionOpen how_;
  config::ClusterDetails details_;
};

// Connects every cluster it is given.
class ConnectingFactory final : public ClusterProviderFactory {
 public:
  explicit ConnectingFactory(SessionOpen how = SessionOpen::Refused) : how_(how) {}
  // Each connection gets a copy of this pointer, so one that outlives the factory can still count
  // itself out.
  std::shared_ptr<std::atomic<int>> live = std::make_shared<std::atomic<int>>(0);
  std::atomic<int> created{0};
  core::AsyncResult<core::SharedConnection, core::BoxedError> create_provider_connection(
      config::QuillonCluster, core::SdkVersion, std::optional<config::GlobalOptions>) override {
    // Counts the connections ever made, while live counts those that still exist: after two
    // clusters were connected and dropped, created is 2 and live is 0.
    ++created;
    co_return std::make_shared<RefusingConnection>(live, how_);
  }

 private:
  SessionOpen how_;
};

// The details stay empty because the factories used with it ignore them. The type is passed on as
// given, so a test can also hand in a name the engine does not know.
config::QuillonCluster entry(std::string type) {
  return config::QuillonCluster{std::move(type), config::ClusterDetails{}};
}

class ProviderConnection : public ::testing::Test {
 protected:
  // The factory replaced here is kept for TearDown. A test may install yet another one without
  // saving anything, since previous_ still holds the one from before the fixture.
  void SetUp() override {
    ASSERT_TRUE(initialize_runtime());
    previous_ = set_cluster_provider_factory(factory_);
  }
  // Runs even when a failed assertion cut the test short, so neither the factory nor a PIN
  // variable, both of which belong to the whole process, reaches the next test.
  void TearDown() override {
    set_cluster_provider_factory(previous_);
    finalize_runtime();
    ::unsetenv("QUILLON_PIN");
    ::unsetenv("zelkfips_password");
  }
  // Everything but the clusters keeps its default. The call returns when the start-up has ended,
  // so counters can be read straight after it.
  std::expected<core::SharedConnection, InitializationError> connect(std::vector<config::QuillonCluster> clusters) {
    SdkConfig config;
    config.config.clusters = std::move(clusters);
    return create_provider_connection_from_config_inner(config);
  }
  std::shared_ptr<RefusingFactory> factory_ = std::make_shared<RefusingFactory>();
  std::shared_ptr<ClusterProviderFactory> previous_;
};

TEST_F(ProviderConnection, ExactlyOneClusterIsRequiredAfterEveryEntryWasTried) {
  // Captures across the whole table, so the two log checks after the loop may each be met by a
  // different row; the one about 0 elements comes from the first.
  testing::LogCapture capture;
  struct Case {
    std::vector<config::QuillonCluster> clusters;
    std::string expected;
    int tried;
  };
  // With two entries both are refused, yet the error is about their number: the count rule wins
  // over the failures of single entries, and it counts entries given, not clusters connected. With
  // one entry, its own error is handed back. An unknown type is refused before the factory is
  // asked, hence 0 tried.
  const Case cases[] = {
      {{}, "Expect exactly one cluster to be provided, but found 0 clusters", 0},
      {{entry("qv1"), entry("qv2m")}, "Expect exactly one cluster to be provided, but found 2 clusters", 2},
      {{entry("Qv1")}, "Unknown cluster type 'Qv1'. Supported cluster types: 'qv1, qv2m'", 0},
      {{entry("qv2m")}, "HSM 127.0.0.2 refused the connection", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // The same factory serves all rows, so the count starts again for each.
    factory_->entries = 0;
    auto connection = connect(c.clusters);
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().to_string(), c.expected);
    EXPECT_EQ(factory_->entries, c.tried);
  }
  EXPECT_TRUE(capture.contains(log::Level::Debug, "Found 0 element(s) in clusters array"));
  EXPECT_TRUE(capture.contains(log::Level::Debug, "Instantiating cluster provider of type Qv1"));
}

TEST_F(ProviderConnection, WithoutARuntimeNothingIsTried) {
  // Stops the runtime that SetUp started; TearDown then calls this a second time.
  finalize_runtime();
  testing::LogCapture capture;
  auto connection = connect({entry("qv1")});
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().to_string(), "Error when initializing the runtime");
  // The type name is a known one, so it is the lack of a runtime, not the entry, that keeps the
  // factory from being asked.
  EXPECT_EQ(factory_->entries, 0);
  EXPECT_TRUE(capture.contains(log::Level::Error, "Tried to block but the asynchronous Runtime was not initialized"));
  EXPECT_TRUE(capture.contains(log::Level::Error, "Runtime not initialized"));
}

TEST_F(ProviderConnection, LoginNeedsAPinFromEitherVariable) {
  ::unsetenv("QUILLON_PIN");
  ::unsetenv("zelkfips_password");
  // No session is opened without a PIN: the connection is never touched.
  auto session = initialize_inner(nullptr);
  ASSERT_FALSE(session);
  // Both variables are missing, but the message names the first one alone.
  EXPECT_EQ(session.error().to_string(), "Environment variable QUILLON_PIN is not set");
}

TEST_F(ProviderConnection, TheCredentialMustBeAUserAndAPasswordAndIsNeverShown) {
  struct Case {
    const char* name;
    const char* pin;       // QUILLON_PIN, or unset
    const char* fallback;  // zelkfips_password, or unset
    const char* error;     // nothing: accepted
  };
  // The message carries the name of the variable that was read, so the row with a malformed
  // fallback spells out its own text.
  const char* const malformed =
      "Environment variable QUILLON_PIN does not have the form user:password (a user name, a colon, then the "
      "password)";
  // Both sides of the colon must be non-empty, and a further colon belongs to the password. A
  // QUILLON_PIN that is not UTF-8 gives way to a usable fallback; if the fallback is unusable in
  // the same way, the error names QUILLON_PIN. The byte C3 opens a two-byte sequence that nothing
  // completes, and FF does not occur in UTF-8 at all.
  const Case cases[] = {
      {"user and password", "alice:M4rker", nullptr, nullptr},
      {"a colon in the password", "alice:M4rk:er", nullptr, nullptr},
      {"no colon", "M4rker", nullptr, malformed},
      {"empty", "", nullptr, malformed},
      {"no user", ":M4rker", nullptr, malformed},
      {"no password", "M4rker:", nullptr, malformed},
      {"only the fallback", nullptr, "bob:M4rker", nullptr},
      {"QUILLON_PIN not UTF-8", "caf\xC3", "bob:M4rker", nullptr},
      // Set, though unreadable: never reported as not set.
      {"QUILLON_PIN not UTF-8 and no fallback", "M4rker\xC3", nullptr,
       "Environment variable QUILLON_PIN is set but is not valid UTF-8"},
      {"only a fallback that is not UTF-8", nullptr, "M4rker\xFF",
       "Environment variable zelkfips_password is set but is not valid UTF-8"},
      {"neither UTF-8", "M4rker\xC3", "M4rker\xFF", "Environment variable QUILLON_PIN is set but is not valid UTF-8"},
      {"a malformed fallback", nullptr, "M4rker",
       "Environment variable zelkfips_password does not have the form user:password (a user name, a colon, then "
       "the password)"},
      {"neither", nullptr, nullptr, "Environment variable QUILLON_PIN is not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unsetenv("QUILLON_PIN");
    ::unsetenv("zelkfips_password");
    // A null leaves the variable unset, while an empty string sets it to nothing. The two differ:
    // the empty one is reported as malformed, the unset one as not set.
    if (c.pin) ::setenv("QUILLON_PIN", c.pin, 1);
    if (c.fallback) ::setenv("zelkfips_password", c.fallback, 1);
    auto credential = login_credential_from_environment();
    if (c.error == nullptr) {
      EXPECT_TRUE(credential.has_value());
      continue;
    }
    ASSERT_FALSE(credential.has_value());
    EXPECT_EQ(credential.error().to_string(), c.error);
    // Each rejected value except the empty one contains this marker, so any echo of it in the
    // debug text is found. The display text needs no such search, being compared in full above.
    EXPECT_EQ(credential.error().debug_string().find("M4rk"), std::string::npos);
  }
}

TEST_F(ProviderConnection, SeveralConnectedClustersAreAllClosedAgain) {
  auto connecting = std::make_shared<ConnectingFactory>();
  // Takes the place of the fixture's refusing factory until TearDown restores the one from before
  // both.
  set_cluster_provider_factory(connecting);
  auto two = connect({entry("qv1"), entry("qv2m")});
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().to_string(), "Expect exactly one cluster to be provided, but found 2 clusters");
  EXPECT_EQ(connecting->created, 2);
  // Both clusters did connect, so the zero shows that the start-up let go of each connection
  // before it returned the error.
  EXPECT_EQ(*connecting->live, 0);

  auto one = connect({entry("qv2m")});
  ASSERT_TRUE(one);
  // The result in one holds the connection, which keeps the count at 1; the two from the earlier
  // call add nothing.
  EXPECT_EQ(*connecting->live, 1);
}

TEST_F(ProviderConnection, ASessionThatCannotOpenEndsTheLoginAndReleasesTheConnection) {
  auto live = std::make_shared<std::atomic<int>>(0);
  // The fallback variable serves when the first one is missing.
  ::setenv("zelkfips_password", "crypto_user:secret", 1);
  // The connection is handed over as a temporary and the test keeps no pointer to it, so the count
  // falls to 0 only if the failed login releases it.
  auto session = initialize_inner(std::make_shared<RefusingConnection>(live, SessionOpen::Refused));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().to_string(), "Too many sessions already opened");
  EXPECT_EQ(session.error().debug_string(), "OpenSession(TooManySessions)");
  EXPECT_EQ(*live, 0);
}

// The engine's own way of connecting a cluster, with the default credential
// files in a directory of the test's.
class DefaultFilesFactory final : public ClusterProviderFactory {
 public:
  explicit DefaultFilesFactory(link::DefaultCredentialFiles files) : files_(std::move(files)) {}
  core::AsyncResult<core::SharedConnection, core::BoxedError> create_provider_connection(
      config::QuillonCluster cluster, core::SdkVersion version, std::optional<config::GlobalOptions> options) override {
    provider::TavrinConnectionSettings settings;
    // Just the paths of the default files differ from the default settings.
    settings.timings.connect.default_credentials = files_;
    auto connection = co_await provider::create_tavrin_connection(std::move(cluster), std::move(options),
                                                                  std::move(version), false, std::move(settings));
    // The connection's own error type is boxed to fit the factory interface, which lets the
    // start-up handle it like any other provider's.
    if (!connection) co_return std::unexpected(core::box_error(std::move(connection.error())));
    co_return core::SharedConnection(std::move(*connection));
  }

 private:
  link::DefaultCredentialFiles files_;
};

// A cluster entry that names no trust anchors and no client identity takes
// them from the default files. A default the start-up fails without is named
// in its failure text (the text the host's user reads on standard error), and
// logged at ERROR; a missing identity costs the HSM no connection, a missing
// trust-anchor file one handshake.
TEST_F(ProviderConnection, AMissingDefaultCredentialFileIsNamedInTheStartUpsFailure) {
  testing::TempDir pki;
  simulator::SimulatorOptions options;
  options.files_dir = pki.path();
  options.trace_name = quillon::testing::current_test_name();
  auto started = simulator::Simulator::start(std::move(options));
  ASSERT_TRUE(started) << started.error();
  const auto& files = (*started)->files();
  // Kept apart from the simulator's directory, so that a row can delete a default file while the
  // original stays there to be copied again.
  testing::TempDir defaults_dir;
  link::DefaultCredentialFiles defaults;
  defaults.trust_anchors_file = (defaults_dir.path() / "outer-trust-anchors.pem").string();
  defaults.client_certificate_file = (defaults_dir.path() / "outer-client.crt").string();
  defaults.client_key_file = (defaults_dir.path() / "outer-client.key").string();
  // The factory takes a copy of the paths. The files do not exist yet; each row puts them in place
  // before it connects.
  set_cluster_provider_factory(std::make_shared<DefaultFilesFactory>(defaults));

  config::ClusterDetails details;
  details.hsm_ca_file = files.hsm_ca.string();
  details.servers = {config::HsmDetails{(*started)->hsm(0).address(), (*started)->hsm(0).port(), true}};
  // Hides the helper function of the same name for the rest of this test.
  const config::QuillonCluster entry{"qv1", details};
  const std::string no_such_file = ": No such file or directory";
  // Used for both the returned failure and the log line, so the test holds the two to the same
  // wording.
  const std::string identity_unread = "the default client identity cannot be read: ";
  struct Case {
    const char* name;
    std::string missing;  // a default file, or none
    std::string failure;  // the start-up's failure text; empty: it connects
    std::size_t handshakes;
  };
  const Case cases[] = {
      {"every default present", "", "", 1},
      {"no client certificate", defaults.client_certificate_file,
       "Invalid Client Certificate/Key provided for server connection. Reason: " + identity_unread +
           defaults.client_certificate_file + no_such_file + ".",
       0},
      {"no client key", defaults.client_key_file,
       "Invalid Client Certificate/Key provided for server connection. Reason: " + identity_unread +
           defaults.client_key_file + no_such_file + ".",
       0},
      {"no trust anchors", defaults.trust_anchors_file,
       "Tls connection to the server failed to establish. Reason: the HSM's certificate was refused: unable to get "
       "local issuer certificate; the default trust anchors cannot be read: " +
           defaults.trust_anchors_file + no_such_file + ".",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three files are copied anew for each row, because the row before may have removed one:
    // the certificate deleted in the second row is back for the third. The simulator's own CA
    // serves as the default trust anchor.
    std::filesystem::copy_file(files.hsm_ca, defaults.trust_anchors_file,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(files.client_cert, defaults.client_certificate_file,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(files.client_key, defaults.client_key_file,
                               std::filesystem::copy_options::overwrite_existing);
    if (!c.missing.empty()) std::filesystem::remove(c.missing);
    testing::LogCapture capture;
    // The simulator serves all rows and its count keeps growing, so a row is measured by the
    // difference. The first row leaves 2 behind; a row that opens no connection then reads 2 - 2 =
    // 0.
    const std::size_t accepted = (*started)->hsm(0).accepted_connections();
    auto connection = connect({entry});
    // The management link's handshake, and the cryptographic link's after it.
    const std::size_t handshakes = (*started)->hsm(0).accepted_connections() - accepted;
    if (c.failure.empty()) {
      EXPECT_TRUE(connection) << connection.error().to_string();
      EXPECT_EQ(handshakes, 2u);
      continue;
    }
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().to_string(),
              "Failed to initialize qv1 context. Failed to establish connection with the server. " + c.failure);
    EXPECT_EQ(handshakes, c.handshakes);
    // The log line speaks of the client identity, so the row without trust anchors, which fails on
    // the HSM's certificate instead, is left out.
    if (c.missing != defaults.trust_anchors_file) {
      EXPECT_TRUE(capture.contains(log::Level::Error,
                                   identity_unread + c.missing + no_such_file + "; no link to an HSM can be opened."));
    }
  }
}

// A host process that has every function the tables look for; none is called
// by the start-up.
class EverySymbol final : public SymbolSource {
 public:
  // Each name gets the same non-null address, so every lookup succeeds and the context can load
  // without a real libcrypto behind it.
  std::expected<void*, std::string> find(const char*) const override { return this_address(); }

 private:
  // find is const but must return a plain void pointer, hence the cast. The address serves as a
  // value that is not null and is not meant to be called.
  void* this_address() const { return const_cast<EverySymbol*>(this); }
};

// The context's start-up from the configuration file to the session, with the
// cluster played by connections that refuse sessions.
TEST(ContextStartUp, AFailedStepLeavesTheContextLoadedAndNothingConnected) {
  OpensslContext context([] { return std::make_shared<EverySymbol>(); });
  // The version is set before load, and both come before initialize.
  ASSERT_TRUE(context.set_version(OpenSslVersionType::V11));
  ASSERT_TRUE(context.load());
  auto connecting = std::make_shared<ConnectingFactory>();
  // This test has no fixture, so it saves the former factory itself and restores it at the end.
  auto previous = set_cluster_provider_factory(connecting);
  testing::TempDir dir;
  const auto config = dir.path() / "quillon.json";
  std::ofstream(config) << R"({"clusters": [{"type": "qv1", "cluster": {"hsm_ca_file": "/ca.pem", "servers": []}}],
                               "logging": {"log_type": "term", "log_level": "error"}})";
  ::setenv("QUILLON_PIN", "crypto_user:secret", 1);
  testing::LogCapture capture;

  ::setenv("QUILLON_CONFIG_FILENAME", (config.string() + ".absent").c_str(), 1);
  auto missing = context.initialize();
  ASSERT_FALSE(missing);
  // The caller gets a general text; the path of the absent file appears in the log alone.
  EXPECT_EQ(missing.error().to_string(), "Error when initializing configuration");
  EXPECT_TRUE(capture.contains(
      log::Level::Error,
      "Failed to initialize Quillon OpenSSL Engine. Internal Error: FileNotFound(\"" + config.string() + ".absent\")"));

  ::setenv("QUILLON_CONFIG_FILENAME", config.c_str(), 1);
  // Two rounds show that a failed start-up can be tried again: each one connects anew, drops its
  // connection and leaves the function table from load in place.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto refused = context.initialize();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Too many sessions already opened");
    EXPECT_FALSE(context.is_initialized());
    EXPECT_TRUE(context.function_table());
    EXPECT_EQ(*connecting->live, 0);
  }
  // One connection per round. The attempt with the absent configuration file added none, since it
  // failed before any cluster was looked at.
  EXPECT_EQ(connecting->created, 2);
  EXPECT_EQ(capture.count("Failed to initialize Quillon OpenSSL Engine. Internal Error: Too many sessions already "
                          "opened"),
            2u);
  // No attempt reached the initialized state, so there is nothing to undo.
  EXPECT_EQ(context.finalize(), FinalizeOutcome::NothingToFinalize);

  // Without credentials no cluster is connected at all.
  ::unsetenv("QUILLON_PIN");
  auto no_pin = context.initialize();
  ASSERT_FALSE(no_pin);
  EXPECT_EQ(no_pin.error().to_string(), "Environment variable QUILLON_PIN is not set");
  // Still 2, which shows that the PIN is checked before a cluster is connected.
  EXPECT_EQ(connecting->created, 2);

  finalize();
  set_cluster_provider_factory(previous);
  ::unsetenv("QUILLON_CONFIG_FILENAME");
  ::unsetenv("QUILLON_PIN");
}

// Fails its cluster as the connect of a host stopping its children as they
// start up does: the process exits, and the connect gives up for it before
// the start-up's own race with the exit looked.
class ExitingFactory final : public ClusterProviderFactory {
 public:
  core::AsyncResult<core::SharedConnection, core::BoxedError> create_provider_connection(
      config::QuillonCluster, core::SdkVersion, std::optional<config::GlobalOptions>) override {
    // Noted before the refusal is returned, so the exit mark is already set when the start-up sees
    // the error and has to choose which of the two to report.
    note_process_exit();
    co_return std::unexpected(core::box_error(ProviderError{}));
  }
};

// Run in a child, since the exit mark stays: 0 when the start-up ended as
// the exit's, with nothing told as a fault; else the step that failed.
int start_up_the_exit_cuts() {
  if (!initialize_runtime()) return 40;
  testing::LogCapture capture;
  // Nothing is restored here: the child ends right after this function, and its changes do not
  // reach the parent.
  set_cluster_provider_factory(std::make_shared<ExitingFactory>());
  SdkConfig config;
  config.config.clusters = {entry("qv1")};
  auto connection = create_provider_connection_from_config_inner(config);
  if (connection) return 41;
  // The factory's own refusal must not come through; the error has to be the one for the exit.
  if (!connection.error().is<InitializationError::Exiting>()) return 42;
  for (const auto& event : capture.events()) {
    // Levels rise with severity, so this catches warnings and errors and lets debug and info lines
    // pass.
    if (event.level >= log::Level::Warn) return 43;
  }
  return 0;
}

TEST(ProviderConnectionAtExit, AClusterThatFailsForTheExitEndsTheStartUpAsTheExits) {
  const pid_t pid = ::fork();
  // The child leaves through _exit, which runs no exit handlers or static destructors and does not
  // flush output buffers copied from the parent. It also keeps the child from going on to run the
  // remaining tests.
  if (pid == 0) ::_exit(start_up_the_exit_cuts());
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // False when a signal ended the child; there is then no exit code to read, so the raw status is
  // printed.
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "41: it started; 42: it did not end as the exit's; 43: a warning or an error was logged";
}

// Run in a child, since the exit mark stays: 0 when the context's start-up,
// its session open cut by the exit, ended as the exit's with nothing told as
// a fault; else the step that failed.
int session_open_the_exit_cuts(SessionOpen how, const std::filesystem::path& config) {
  if (!initialize_runtime()) return 40;
  OpensslContext context([] { return std::make_shared<EverySymbol>(); });
  if (!context.set_version(OpenSslVersionType::V11) || !context.load()) return 44;
  // This factory connects its cluster, so the start-up gets as far as the session open, where the
  // connection notes the exit.
  set_cluster_provider_factory(std::make_shared<ConnectingFactory>(how));
  ::setenv("QUILLON_CONFIG_FILENAME", config.c_str(), 1);
  ::setenv("QUILLON_PIN", "crypto_user:secret", 1);
  testing::LogCapture capture;
  auto started = context.initialize();
  if (started) return 41;
  // Asked of both ways the open can end: one that stays silent must not hold the start-up up, and
  // one that is refused must not be reported as too many sessions.
  if (!started.error().is<InitializationError::Exiting>()) return 42;
  for (const auto& event : capture.events()) {
    if (event.level >= log::Level::Warn) return 43;
  }
  return 0;
}

TEST(ContextStartUpAtExit, ASessionOpenTheExitCutsEndsTheStartUpAsTheExits) {
  testing::TempDir dir;
  // Written once by the parent and read by both children. As they leave through _exit, their
  // copies of dir are not destroyed, so the directory is still there for the second row.
  const auto config = dir.path() / "quillon.json";
  std::ofstream(config) << R"({"clusters": [{"type": "qv1", "cluster": {"hsm_ca_file": "/ca.pem", "servers": []}}],
                               "logging": {"log_type": "term", "log_level": "error"}})";
  const struct {
    SessionOpen how;
    const char* what;
  } cases[] = {
      {SessionOpen::ExitThenNoAnswer, "the open never ends once the process exits"},
      {SessionOpen::ExitThenRefused, "the open is refused once the process exits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A child for each row, because the mark set in one would otherwise already be there when the
    // next begins.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(session_open_the_exit_cuts(c.how, config));
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "41: it started; 42: it did not end as the exit's; 43: a warning or an error was logged; 44: no load";
  }
}

TEST(ClusterProviderType, OnlyTheExactGenerationNamesAreKnown) {
  for (const char* known : {"qv1", "qv2m"}) EXPECT_TRUE(get_cluster_provider_type(known)) << known;
  // The match is exact: a capital letter, a leading space and the empty name are all refused.
  for (const char* unknown : {"Qv1", " qv1", "", "qv3"}) {
    auto type = get_cluster_provider_type(unknown);
    ASSERT_FALSE(type) << unknown;
    // The name is quoted just as it was given, so a stray space can be seen: ' qv1'.
    EXPECT_EQ(type.error().to_string(),
              std::string("Unknown cluster type '") + unknown + "'. Supported cluster types: 'qv1, qv2m'");
  }
}

}  // namespace
}  // namespace quillon::engine
