/*
 * Provides keys and certificates that are nothing but an eight-byte reference ending in a chosen
 * id, and a helper that runs one coroutine from synchronous test code. Equality, hashing and
 * cloning all work on that reference, so a clone equals its source and two objects differ exactly
 * when their ids do.
 */
#pragma once
// Small key and certificate objects and a coroutine runner for tests of the
// session defaults.

#include "core/certificate.hpp"
#include "core/key.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace quillon::testing {

class FakeKey final : public core::HashableBy<FakeKey, core::Key> {
 public:
  // The id lands in the last byte and the other seven stay zero: FakeKey(3) has the reference
  // 0,0,0,0,0,0,0,3 and prints as FakeKey(3).
  explicit FakeKey(std::uint8_t id = 0) : ref_{0, 0, 0, 0, 0, 0, 0, id} {}
  std::string debug_string() const override { return "FakeKey(" + std::to_string(ref_[7]) + ")"; }
  // The span views the member array, so it must not outlive the key.
  std::span<const std::uint8_t> key_reference() const override { return ref_; }
  std::unique_ptr<core::Key> clone_box() const override { return std::make_unique<FakeKey>(*this); }
  // Hashes the same bytes that equality compares; equal keys must hash alike.
  void hash_value(core::DynHasher& h) const { h.write(ref_); }
  friend bool operator==(const FakeKey& a, const FakeKey& b) { return a.ref_ == b.ref_; }
  std::uint8_t id() const { return ref_[7]; }

 private:
  std::array<std::uint8_t, 8> ref_;
};

class FakeCertificate final : public core::HashableBy<FakeCertificate, core::Certificate> {
 public:
  explicit FakeCertificate(std::uint8_t id = 0) : ref_{0, 0, 0, 0, 0, 0, 0, id} {}
  std::string debug_string() const override { return "FakeCertificate"; }
  std::span<const std::uint8_t> object_reference() const override { return ref_; }
  std::unique_ptr<core::Certificate> clone_box() const override { return std::make_unique<FakeCertificate>(*this); }
  void hash_value(core::DynHasher& h) const { h.write(ref_); }
  friend bool operator==(const FakeCertificate& a, const FakeCertificate& b) { return a.ref_ == b.ref_; }

 private:
  std::array<std::uint8_t, 8> ref_;
};

// Runs one awaitable to completion on a fresh io_context.
template <class T>
T run_awaitable(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  std::optional<T> result;
  // The lambda captures work and result by reference, which holds because run() below drives the
  // coroutine before this function returns.
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { result.emplace(co_await std::move(work)); }, boost::asio::detached);
  io.run();
  return std::move(*result);
}

}  // namespace quillon::testing
