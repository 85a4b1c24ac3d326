// The hot pieces of one signature's road through the client, each alone:
// building the sign request, parsing its reply, matching a reply to its
// waiting request, and one whole exchange through the dispatcher over an
// in-memory stream. (The inner record's seal and open are in
// bench/link/e2e_record_bench.)

#include "link/dispatcher.hpp"
#include "link/link_tasks.hpp"
#include "link/response_map.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/oneshot.hpp"
#include "support/async/runtime.hpp"
#include "support/async/task.hpp"
#include "support/gcc_access_warnings.hpp"
#include "tests/link/scripted_stream.hpp"
#include "wire/crypto/rsa.hpp"
#include "wire/packet_header.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace link = quillon::link;
namespace support = quillon::support;
namespace wire = quillon::wire;

constexpr std::size_t kSignatureSize = 256;

// A benchmark that met a fault marks it here, so that the program (and the
// brief run in the tests) fails instead of printing a skipped row.
std::atomic<bool> g_failed{false};

void fault(benchmark::State& state, const char* what) {
  g_failed = true;
  state.SkipWithError(what);
}

// The DigestInfo of a SHA-256 digest, as the engine sends it for RSA-2048.
std::vector<std::uint8_t> digest_info() {
  std::vector<std::uint8_t> info = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                    0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  for (int i = 0; i < 32; ++i) info.push_back(static_cast<std::uint8_t>(i));
  return info;
}

// A reply packet: header (with the id it answers) and payload.
// GCC 12 misreads growing the vector here as an access past its old block (a false positive).
QUILLON_GCC_ACCESS_WARNINGS_OFF
std::vector<std::uint8_t> reply_packet(std::uint64_t id, const std::vector<std::uint8_t>& payload) {
  wire::korv_msg_fixed header{};
  header.inconnid = id;
  header.in_len = static_cast<std::uint16_t>(payload.size());
  auto bytes = header.to_bytes();
  std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// An RSA sign reply's payload: the signature as one length-value array.
std::vector<std::uint8_t> signature_payload() {
  std::vector<std::uint8_t> payload = {static_cast<std::uint8_t>(kSignatureSize >> 8),
                                       static_cast<std::uint8_t>(kSignatureSize & 0xFF)};
  payload.resize(2 + kSignatureSize, 0xA5);
  return payload;
}
QUILLON_GCC_ACCESS_WARNINGS_ON

void BM_EncodeRsaSignRequest(benchmark::State& state) {
  const auto info = digest_info();
  for (auto _ : state) {
    auto request = wire::rsa::rsa_pkcs::PrivateKeyRsaPkcsSign::create_sign_request(7, 0x300, info, kSignatureSize);
    if (!request) {
      fault(state, "the request was refused");
      break;
    }
    auto packet = std::move(*request).prepare_packet_to_dispatch();
    benchmark::DoNotOptimize(packet);
  }
}
BENCHMARK(BM_EncodeRsaSignRequest);

void BM_ParseRsaSignReply(benchmark::State& state) {
  const auto packet = reply_packet(1, signature_payload());
  for (auto _ : state) {
    auto response = wire::HsmResponse::from_slice(packet);
    if (!response) {
      fault(state, "the reply did not parse");
      break;
    }
    auto signature = wire::rsa::rsa_pkcs::PrivateKeyRsaPkcsSign::process_response(std::move(*response));
    if (!signature || signature->size() != kSignatureSize) {
      fault(state, "no signature in the reply");
      break;
    }
    benchmark::DoNotOptimize(signature);
  }
}
BENCHMARK(BM_ParseRsaSignReply);

// A request registered under its id, then found again when its reply comes,
// with `range(0)` other requests waiting on the link.
void BM_ResponseMapMatch(benchmark::State& state) {
  link::ResponseMap map;
  std::vector<link::ReplyReceiver> waiting;
  const auto others = static_cast<std::uint64_t>(state.range(0));
  for (std::uint64_t id = 1; id <= others; ++id) {
    auto [tx, rx] = support::make_oneshot<link::ReplyResult>();
    (void)map.insert(id, std::move(tx));
    waiting.push_back(std::move(rx));
  }
  std::uint64_t id = others + 1;
  for (auto _ : state) {
    auto [tx, rx] = support::make_oneshot<link::ReplyResult>();
    if (!map.insert(id, std::move(tx))) {
      fault(state, "insert refused");
      break;
    }
    auto found = map.remove(id);
    benchmark::DoNotOptimize(found);
    ++id;
  }
}
BENCHMARK(BM_ResponseMapMatch)->Arg(0)->Arg(64);

// `iterations` exchanges in turn on the runtime's thread: send, see the
// written packet, answer it with its id, get the reply.
quillon::asio::awaitable<void> exchanges(benchmark::State* state, link::Dispatcher* dispatcher,
                                         std::shared_ptr<quillon::testing::ScriptedStream> stream,
                                         quillon::asio::any_io_executor executor) {
  const auto payload = signature_payload();
  for (auto _ : *state) {
    wire::korv_msg_fixed header{};
    auto request = *wire::HsmRequest::create(header, {}, digest_info(), wire::BodySecrecy::Plain);
    auto send = dispatcher->send(std::move(request), 10s);
    auto sending = support::create_child_task_on_cluster(executor, std::move(send));
    auto written = co_await stream->next_written();
    if (!written) {
      fault(*state, "nothing written");
      break;
    }
    const auto id = wire::korv_msg_fixed::from_slice(*written)->inconnid;
    stream->feed(reply_packet(id, payload));
    auto outcome = co_await sending.join();
    if (!outcome || !*outcome) {
      fault(*state, "the exchange failed");
      break;
    }
  }
}

void BM_DispatcherExchangeInMemory(benchmark::State& state) {
  support::Runtime runtime(1, "bench");
  auto stream = std::make_shared<quillon::testing::ScriptedStream>();
  auto [tx, rx] = support::make_unbounded_channel<wire::HsmResponse>();
  support::Notify reconnect;
  auto dispatcher = std::make_unique<link::Dispatcher>(runtime.executor(), stream, std::move(tx), reconnect, 2s);
  auto done = quillon::asio::co_spawn(
      runtime.executor(), exchanges(&state, dispatcher.get(), stream, runtime.executor()), quillon::asio::use_future);
  done.get();
  dispatcher.reset();
  // The dropped dispatcher stops its tasks on the runtime; let them wind down first.
  quillon::asio::co_spawn(runtime.executor(), link::link_tasks_ended(5s), quillon::asio::use_future).get();
  runtime.shutdown();
}
BENCHMARK(BM_DispatcherExchangeInMemory)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return g_failed ? 1 : 0;
}
