/*
 * Exercises the start, shutdown and version calls of the request library together with the
 * process-wide state they change. Most tests replace the transport with a fake and compare the
 * recorded blocks; the daemon tests instead point the library at a config file and a socket name
 * of their own. Process id, threads table, driver handles and application ids outlive a single
 * call, so the order of calls inside a test matters, and a test that brings the library up also
 * has to take it down.
 */
#include "request_lib/application.hpp"
#include "request_lib/daemon_client.hpp"
#include "request_lib/sessions.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

namespace quillon::request_lib {
namespace {

using testing::be32;
using testing::bytes_of;
using testing::FakeTransport;
using testing::status_reply;

constexpr std::uint32_t kApplication = 0x00004000;  // slot 1 of bank 0

// A library initialised by this process, with a threads table but no daemon.
class InitialisedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(brel_ondrel_cli_recreate_threads_table(1), 0u);
    auto state = request_lib::library_state();
    // The library counts as this process's own only while this matches getpid(); a finalize under
    // another id returns 0 and sends nothing.
    state->process_id = ::getpid();
    state->driver_handle[0] = 0;
    // Empty login nonces, so a nonce left by an earlier test cannot end up in a request.
    for (auto& bank : state->login_nonce) bank.fill({});
  }
  void TearDown() override {
    brel_ondrel_cli_delete_threads_table();
    // The state is shared by the whole test process; -1 marks it as uninitialised for whatever
    // runs next.
    request_lib::library_state()->process_id = -1;
  }
};

using ApplicationFinalize = InitialisedLibrary;

// A nonce of exactly four bytes fits into the 24-byte block itself; another length, zero included,
// adds a second input that carries it.
TEST_F(ApplicationFinalize, NonceTravelsInTheBlockOrAsANonceBlock) {
  struct Case {
    std::vector<std::uint8_t> nonce;
    std::uint16_t dlen;
    std::vector<std::uint16_t> inputs;
  };
  // The sizes add up as 24 for the block, then 12 for three header words plus the nonce: five
  // bytes give 24 + 12 + 5 = 41, and none give 24 + 12 = 36.
  const std::vector<Case> cases{
      {{1, 2, 3, 4}, 24, {24}}, {{1, 2, 3, 4, 5}, 41, {24, 17}}, {{}, 36, {24, 12}},  // the empty slot: {1, 1, 0}
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nonce.size());
    FakeTransport transport(status_reply(0));
    app_finalize_record record;
    // The two top bits are set on purpose: the header and the block must both carry 0x00004000,
    // without them.
    record.application_handle = 0xC0004000 | kApplication;
    std::copy(c.nonce.begin(), c.nonce.end(), record.nonce.begin());
    record.nonce_length = static_cast<std::uint16_t>(c.nonce.size());
    ASSERT_EQ(Qox2AppFinalizeWithExtNonce(&record, std::nullopt), 0u);
    ASSERT_EQ(transport.sent.size(), 1u);
    const auto& sent = transport.sent[0];
    EXPECT_EQ(sent.header.opcode, 147);
    EXPECT_EQ(sent.header.session_handle, 0x00004000u);
    EXPECT_EQ(sent.body.param1, c.dlen);
    EXPECT_EQ(sent.body.input_sizes(), c.inputs);
    EXPECT_EQ(sent.body.output_sizes(), (std::vector<std::uint16_t>{16}));
    EXPECT_EQ(be32(sent.body.input_bytes[0], 16), 0x00004000u);
    if (c.nonce.size() == 4) {
      EXPECT_EQ(be32(sent.body.input_bytes[0], 20), 0x01020304u);
    }
    // The second input starts with the words 1, 1 and the nonce length, and the nonce follows at
    // offset 12.
    if (c.inputs.size() == 2) {
      const auto& block = sent.body.input_bytes[1];
      EXPECT_EQ(be32(block, 0), 1u);
      EXPECT_EQ(be32(block, 4), 1u);
      EXPECT_EQ(be32(block, 8), c.nonce.size());
      EXPECT_TRUE(std::equal(c.nonce.begin(), c.nonce.end(), block.begin() + 12));
    }
  }
}

// Walks through the refusals while the library is up, then through a shutdown that succeeds. The
// order matters, because the teardown at the end clears the state that the earlier calls rely on.
TEST_F(ApplicationFinalize, RefusalsAndTheLibraryTeardown) {
  FakeTransport transport(status_reply(0));
  app_finalize_record record;
  EXPECT_EQ(Qox2AppFinalizeWithExtNonce(nullptr, std::nullopt), codes::ERR_INVALID_INPUT_PARAMS);
  record.application_handle = 0xC0003FFF;  // bits 14-29 all zero
  EXPECT_EQ(Qox2AppFinalizeWithExtNonce(&record, std::nullopt), 0x4000021Bu);
  record.application_handle = kApplication;
  record.request_mode = 1;
  EXPECT_EQ(Qox2AppFinalizeWithExtNonce(&record, std::nullopt), codes::ERR_INVALID_INPUT_PARAMS);
  record.request_mode = 0;
  record.nonce_length = 129;
  EXPECT_EQ(Qox2AppFinalizeWithExtNonce(&record, std::nullopt), codes::ERR_INVALID_INPUT_PARAMS);
  // Another process's library is skipped silently.
  request_lib::library_state()->process_id = ::getpid() + 1;
  // The record is made valid again, so the foreign process id is the only reason left for sending
  // nothing.
  record.nonce_length = 0;
  EXPECT_EQ(Qox2AppFinalizeWithExtNonce(&record, std::nullopt), 0u);
  EXPECT_TRUE(transport.sent.empty());
  request_lib::library_state()->process_id = ::getpid();
  // A shutdown finalises the library too.
  EXPECT_EQ(Qox2Shutdown2(kApplication), 0u);
  // This is the first request of the whole test; none of the calls above got that far.
  EXPECT_EQ(transport.sent.size(), 1u);
  EXPECT_FALSE(brel_ondrel_cli_threads_table_exists());
  EXPECT_EQ(request_lib::library_state()->process_id, -1);
  // With the library already down, the same handle is refused with the code that a handle without
  // application bits gets.
  EXPECT_EQ(Qox2Shutdown2(kApplication), 0x4000021Bu);
}

// A nonzero HSM status goes back to the caller and cancels the local teardown, so the shutdown can
// be tried again.
TEST_F(ApplicationFinalize, HsmStatusIsReturnedAndKeepsTheLibrary) {
  FakeTransport transport(status_reply(129));
  EXPECT_EQ(Qox2Shutdown3(kApplication, 0x04030201, 1), 129u);
  // The nonce integer is copied as it lies in memory: on a little-endian host 0x04030201 is stored
  // as 01 02 03 04, which reads as 0x01020304 in big-endian order.
  EXPECT_EQ(be32(transport.sent[0].body.input_bytes[0], 20), 0x01020304u);
  EXPECT_TRUE(brel_ondrel_cli_threads_table_exists());
  // The device's own application handle, with the empty nonce block.
  request_lib::library_state()->application_id[1] = kApplication;
  EXPECT_EQ(Qox2Shutdown(1), 129u);
  const auto& shutdown = transport.sent.at(1);
  EXPECT_EQ(shutdown.header.opcode, 147);
  EXPECT_EQ(be32(shutdown.body.input_bytes[0], 16), kApplication);
  EXPECT_EQ(shutdown.body.input_sizes(), (std::vector<std::uint16_t>{24, 12}));
  EXPECT_TRUE(brel_ondrel_cli_threads_table_exists());
}

// No FakeTransport is created here, so both calls have to end with an error inside the library.
TEST(ApplicationCommands, WithoutATransportDirectModeEndsAtTheSerializer) {
  EXPECT_EQ(Qox2Initialize(0, 0), codes::ONDREL_INVALID_MSG);
  EXPECT_EQ(Qox2CloseAllSessions(1), codes::ONDREL_INVALID_MSG);
}

TEST(ApplicationCommands, InitialiseEntries) {
  std::uint32_t handle = 0;
  std::array<std::uint8_t, 4> nonce{};
  EXPECT_EQ(Qox2Initialize2(0, 0, nullptr), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2Initialize3(0, 0, std::nullopt, &handle), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2Initialize6(0, 0, "P", &handle, nullptr), codes::ERR_INVALID_INPUT_PARAMS);
  // Devices are numbered 0 to 3, so 4 is the first index refused.
  EXPECT_EQ(Qox2Initialize(4, 0), codes::ERR_INVALID_DEVICE_ID);
  EXPECT_EQ(Qox2Initialize4(0, 2, "P"), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2InitializeNew(0, 0, std::nullopt), codes::ERR_INVALID_INPUT_PARAMS);

  // The reply's single word is the new application handle, which the calls below either return or
  // store.
  FakeTransport transport(status_reply(0, {0x00008000}));
  EXPECT_EQ(Qox2Initialize6(1, 1, "A_VERY_LONG_PARTITION", &handle, &nonce), 0u);
  EXPECT_EQ(handle, 0x8000u);
  EXPECT_EQ(nonce, (std::array<std::uint8_t, 4>{1, 0, 0, 0}));
  const auto& block = transport.sent[0].body.input_bytes[0];
  EXPECT_EQ(transport.sent[0].header.opcode, 146);
  // The name field has 16 bytes, the last of them a NUL, so 15 characters survive. The explicit
  // length keeps that NUL in the comparison.
  EXPECT_EQ(std::string(block.begin() + 16, block.begin() + 32), std::string("A_VERY_LONG_PAR\0", 16));
  // This entry has no handle output; the library keeps the handle under the device index, where
  // Qox2Shutdown looks it up.
  EXPECT_EQ(Qox2Initialize(2, 0), 0u);
  EXPECT_EQ(request_lib::library_state()->application_id[2], 0x8000u);
  EXPECT_EQ(Qox2InitializeNew(3, 0, "SECOND_PARTITION"), 0u);
  EXPECT_EQ(request_lib::library_state()->application_id[3], 0x8000u);
  const auto& named = transport.sent.back().body.input_bytes[0];
  // A name of exactly 16 characters still loses its last one to the NUL.
  EXPECT_EQ(std::string(named.begin() + 16, named.begin() + 32), std::string("SECOND_PARTITIO\0", 16));
}

TEST(ApplicationCommands, VersionReportAndNonceBlocks) {
  FakeTransport transport;
  const std::vector<std::uint8_t> version(164, 7);
  EXPECT_EQ(QuillonSendVersion(version, nullptr), 0u);
  const auto& sent = transport.sent.at(0);
  EXPECT_EQ(sent.header.opcode, 170);
  EXPECT_EQ(sent.req_type, 1);
  EXPECT_EQ(sent.body.param1, 164);
  EXPECT_EQ(sent.body.input_bytes, (std::vector<std::vector<std::uint8_t>>{version}));
  EXPECT_TRUE(sent.body.outputs.empty());

  std::vector<std::uint8_t> block;
  std::array<std::uint8_t, 4> word{};
  const std::vector<std::uint8_t> four{9, 8, 7, 6};
  // Four bytes go into the word and leave the block empty, the same split the finalize test sees
  // on the wire.
  EXPECT_EQ(set_nonce_in_request(four, block, word), 0u);
  EXPECT_TRUE(block.empty());
  EXPECT_EQ(word, (std::array<std::uint8_t, 4>{9, 8, 7, 6}));
}

TEST(PeerVersion, ProbesWriteTheirVersionAndCompare) {
  peer_version_record record{};
  record[8] = 2;
  record[9] = 9;
  record[10] = 1;
  record[11] = 1;
  // Bytes 8 to 11 of the record are compared with the four given numbers: 2, 9, 1, 1 match, while
  // a differing last number gives 0.
  EXPECT_EQ(is_sdk_version_compatible(record, {2, 9, 1, 1}), 1);
  EXPECT_EQ(is_sdk_version_compatible(record, {2, 9, 1, 0}), 0);
  EXPECT_EQ(get_peer_version(nullptr), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(get_peer_version_new(nullptr), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(get_peer_version_new_dev(nullptr, 1), codes::ERR_INVALID_INPUT_PARAMS);

  // The device probe writes its version word and clears the word after it
  // before it brings the library up; with no daemon that is as far as it
  // gets. A device index past the four nodes is refused untouched.
  const std::string config = ::testing::TempDir() + "peer-version.cfg";
  std::ofstream(config) << "DAEMON_ID=7\n";
  // The process id in the prefix keeps test processes that run side by side from meeting on one
  // socket name.
  set_daemon_locations({config, "#quillon-peer-version-" + std::to_string(::getpid()) + "-"});
  peer_version_record probe{};
  // The filler shows which bytes a probe writes: the refused device leaves 0xEE in place, the
  // accepted one replaces all eight.
  std::fill(probe.begin() + 8, probe.begin() + 16, 0xEE);
  EXPECT_EQ(get_peer_version_new_dev(&probe, 4), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(probe[8], 0xEE);
  EXPECT_EQ(get_peer_version_new_dev(&probe, 2), 0x40000040u);
  EXPECT_EQ(std::vector<std::uint8_t>(probe.begin() + 8, probe.begin() + 16),
            (std::vector<std::uint8_t>{2, 9, 1, 1, 0, 0, 0, 0}));
  // The failed start leaves no threads table behind.
  EXPECT_FALSE(brel_ondrel_cli_threads_table_exists());
  set_daemon_locations({});
}

// A daemon listening on an abstract socket name of its own.
class FakeDaemon {
 public:
  // The name must fit into sun_path. Its first character is overwritten with NUL, which on Linux
  // makes the address abstract, with no file to remove. The whole structure's size is passed to
  // bind, so the trailing zeros belong to the name and a client has to connect with the same
  // length.
  explicit FakeDaemon(const std::string& name) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(name.begin(), name.end(), address.sun_path);
    address.sun_path[0] = '\0';
    // Nothing ever accepts: the kernel completes a connect while the backlog has room, and that is
    // enough for the library's start to succeed.
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 4) == 0;
  }
  ~FakeDaemon() { ::close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_;
};

// Follows one start from failure through success and repetition to cleanup, all in one process.
TEST(SdkInit, RegistersWithTheDaemonOnceForTheProcess) {
  const std::string prefix = "#quillon-request-lib-test-" + std::to_string(::getpid()) + "-";
  const std::string config = ::testing::TempDir() + "application.cfg";
  // The daemon's id is appended to the prefix to form the socket name, so this file leads to the
  // name ending in "-7" that FakeDaemon binds below.
  std::ofstream(config) << "# test daemon\nSOCKET_TYPE=UNIX\nDAEMON_ID=7\n";
  set_daemon_locations({config, prefix});

  EXPECT_EQ(Qox2SDKInit(0, -1), 0x40000040u);  // nobody listens yet
  EXPECT_FALSE(brel_ondrel_cli_threads_table_exists());

  FakeDaemon daemon(prefix + "7");
  ASSERT_TRUE(daemon.bound());
  EXPECT_EQ(Qox2SDKInit(0, -1), 0u);
  EXPECT_EQ(current_daemon_config().socket_path, prefix + "7");
  EXPECT_NE(brel_ondrel_cli_thread_socket(), -1);
  EXPECT_EQ(request_lib::library_state()->driver_handle[0], 0);
  // Again in the same process: nothing is touched.
  const int socket = brel_ondrel_cli_thread_socket();
  EXPECT_EQ(Qox2SDKInit(0, 0), 0u);
  EXPECT_EQ(brel_ondrel_cli_thread_socket(), socket);
  Qox2SDKCleanup();
  EXPECT_FALSE(brel_ondrel_cli_threads_table_exists());
  EXPECT_EQ(request_lib::library_state()->driver_handle[0], -1);
  // There is no fixture here, so the process id and the daemon locations are reset by hand for the
  // tests that follow.
  request_lib::library_state()->process_id = -1;
  set_daemon_locations({});
}

}  // namespace
}  // namespace quillon::request_lib
