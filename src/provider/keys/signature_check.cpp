#include "provider/keys/signature_check.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <variant>
#include <vector>

namespace quillon::provider {

namespace {

// Scratch sets kept idle per key; more at once are made and freed.
constexpr std::size_t kIdleScratch = 32;
// The check of a key at which its public point's multiples are laid out.
// The table costs one thread about 30 ms for P-256 and saves about 25 us a
// check: a host that signs a few times and exits never pays for it.
constexpr std::uint32_t kTableAfterChecks = 32;
// Expected PKCS#1 blocks up to this many bytes (an 8192-bit modulus) are
// laid out on the stack.
constexpr std::size_t kStackBlock = 1024;
// The largest modulus the library's own RSA public operation takes, and the
// longest exponent it takes above 3072 bits: a key beyond them verifies
// nothing there, and nothing here either.
constexpr int kMaxModulusBits = 16384;
constexpr int kMaxLargeKeyExponentBits = 64;

// What one check works in: a number context whose numbers keep their
// storage from check to check, and for ECDSA two points.
struct Scratch {
  BN_CTX* numbers = nullptr;
  EC_POINT* sum = nullptr;
  EC_POINT* part = nullptr;
  ~Scratch() {
    EC_POINT_free(part);
    EC_POINT_free(sum);
    BN_CTX_free(numbers);
  }
};

}  // namespace

// The verifying form of the key, made once: for RSA the modulus and exponent
// as numbers with the modulus's Montgomery form; for ECDSA the curve, and a
// second copy of it whose generator is the public point, with that point's
// multiples laid out once (at the key's kTableAfterChecks-th check), so that
// both halves of a verification are table walks and neither a multiplication
// of a point read anew. Read-only after construction but for that table,
// published once whole; each check works in a scratch set of its own.
struct SignatureCheck::State {
  // RSA
  BIGNUM* modulus_number = nullptr;
  BIGNUM* exponent = nullptr;
  BN_MONT_CTX* montgomery = nullptr;
  // R^e mod n, R the Montgomery radix: what turns the power taken with
  // Montgomery products of plain numbers back into s^e (below).
  BIGNUM* radix_power = nullptr;
  std::vector<std::uint8_t> modulus;  // without leading zeros
  // ECDSA
  EC_GROUP* curve = nullptr;
  EC_POINT* public_point = nullptr;
  // A prime field's Montgomery form: the sum's x is compared in its
  // projective form, X against x Z^2, with no inversion of Z. None for a
  // binary field, whose sum is made affine.
  BIGNUM* prime = nullptr;
  BN_MONT_CTX* field = nullptr;
  // The order's Montgomery form: u1 and u2 as products with w R, not
  // multiplications and divisions by n.
  BN_MONT_CTX* order_form = nullptr;
  // The curve with the public point as generator and its table, once laid out.
  mutable std::atomic<EC_GROUP*> by_point{nullptr};
  mutable std::atomic<std::uint32_t> checks{0};
  mutable std::atomic<bool> laying_out{false};
  bool usable = false;

  mutable std::mutex mutex;
  mutable std::vector<Scratch*> idle;  // under the mutex; never past its capacity

  ~State() {
    for (Scratch* scratch : idle) delete scratch;
    EC_GROUP_free(by_point.load());
    EC_POINT_free(public_point);
    EC_GROUP_free(curve);
    BN_MONT_CTX_free(order_form);
    BN_MONT_CTX_free(field);
    BN_free(prime);
    BN_free(radix_power);
    BN_MONT_CTX_free(montgomery);
    BN_free(exponent);
    BN_free(modulus_number);
  }

  Scratch* make() const {
    auto* scratch = new Scratch;
    scratch->numbers = BN_CTX_new();
    bool ready = scratch->numbers != nullptr;
    if (ready && curve != nullptr) {
      scratch->sum = EC_POINT_new(curve);
      scratch->part = EC_POINT_new(curve);
      ready = scratch->sum != nullptr && scratch->part != nullptr;
    }
    if (!ready) {
      delete scratch;
      ERR_clear_error();
      return nullptr;
    }
    return scratch;
  }

  Scratch* take() const {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        Scratch* scratch = idle.back();
        idle.pop_back();
        return scratch;
      }
    }
    return make();
  }

  void give_back(Scratch* scratch) const {
    {
      std::lock_guard lock(mutex);
      if (idle.size() < idle.capacity()) {
        idle.push_back(scratch);
        return;
      }
    }
    delete scratch;
  }

  void make_rsa(const core::RsaPublicHalf& half) {
    modulus_number = BN_bin2bn(half.modulus.data(), static_cast<int>(half.modulus.size()), nullptr);
    exponent = BN_bin2bn(half.exponent.data(), static_cast<int>(half.exponent.size()), nullptr);
    if (modulus_number == nullptr || exponent == nullptr) return;
    modulus.resize(static_cast<std::size_t>(BN_num_bytes(modulus_number)));
    BN_bn2bin(modulus_number, modulus.data());
    const int bits = BN_num_bits(modulus_number);
    // Montgomery's form needs an odd modulus; the library refuses the rest.
    if (!BN_is_odd(modulus_number) || BN_is_one(modulus_number) || bits > kMaxModulusBits || BN_is_zero(exponent) ||
        BN_ucmp(modulus_number, exponent) <= 0 || (bits > 3072 && BN_num_bits(exponent) > kMaxLargeKeyExponentBits)) {
      return;
    }
    BN_CTX* numbers = BN_CTX_new();
    montgomery = BN_MONT_CTX_new();
    radix_power = BN_new();
    usable = numbers != nullptr && montgomery != nullptr && radix_power != nullptr &&
             BN_MONT_CTX_set(montgomery, modulus_number, numbers) == 1 &&
             BN_to_montgomery(radix_power, BN_value_one(), montgomery, numbers) == 1 &&
             BN_mod_exp_mont(radix_power, radix_power, exponent, modulus_number, numbers, montgomery) == 1;
    BN_CTX_free(numbers);
  }

  void make_ec(const core::EcPublicHalf& half) {
    if (half.point.empty()) return;
    curve = EC_GROUP_new_by_curve_name(half.curve_nid);
    if (curve == nullptr) return;
    BN_CTX* numbers = BN_CTX_new();
    public_point = EC_POINT_new(curve);
    // A point off the curve is refused as it is read; the point at infinity
    // would let anyone sign, and is refused here.
    usable = numbers != nullptr && public_point != nullptr &&
             EC_POINT_oct2point(curve, public_point, half.point.data(), half.point.size(), numbers) == 1 &&
             EC_POINT_is_at_infinity(curve, public_point) == 0 &&
             EC_POINT_is_on_curve(curve, public_point, numbers) == 1;
    order_form = usable ? BN_MONT_CTX_new() : nullptr;
    usable = order_form != nullptr && BN_MONT_CTX_set(order_form, EC_GROUP_get0_order(curve), numbers) == 1;
    if (usable) make_field(numbers);
    BN_CTX_free(numbers);
  }

  // A prime field's Montgomery form, which spares a check the inversion of
  // the sum's Z; a binary field has none.
  void make_field(BN_CTX* numbers) {
    if (EC_GROUP_get_field_type(curve) != NID_X9_62_prime_field) return;
    prime = BN_new();
    field = BN_MONT_CTX_new();
    if (prime == nullptr || field == nullptr || EC_GROUP_get_curve(curve, prime, nullptr, nullptr, numbers) != 1 ||
        BN_MONT_CTX_set(field, prime, numbers) != 1) {
      BN_MONT_CTX_free(field);
      field = nullptr;
    }
  }

  // The curve whose generator is the public point, with its table: none
  // before the key's kTableAfterChecks-th check, nor while another thread
  // lays it out (those checks multiply the point as it is).
  const EC_GROUP* point_table() const {
    if (const EC_GROUP* table = by_point.load(std::memory_order_acquire)) return table;
    if (checks.fetch_add(1, std::memory_order_relaxed) + 1 < kTableAfterChecks ||
        laying_out.exchange(true, std::memory_order_relaxed)) {
      return nullptr;
    }
    EC_GROUP* table = EC_GROUP_dup(curve);
    BN_CTX* numbers = BN_CTX_new();
    if (table == nullptr || numbers == nullptr ||
        EC_GROUP_set_generator(table, public_point, EC_GROUP_get0_order(curve), EC_GROUP_get0_cofactor(curve)) != 1) {
      // Never laid out: every check multiplies the point as it is, rightly.
      EC_GROUP_free(table);
      BN_CTX_free(numbers);
      ERR_clear_error();
      return nullptr;
    }
    // Without its table the copy is right all the same, only no faster.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (EC_GROUP_precompute_mult(table, numbers) != 1) ERR_clear_error();
#pragma GCC diagnostic pop
    BN_CTX_free(numbers);
    by_point.store(table, std::memory_order_release);
    return table;
  }

  // Whether s^e mod n, for a signature of the modulus's length below it, is
  // the number `expected` reads as; false for any other signature. The power
  // is taken with Montgomery products of s as it is, not of its Montgomery
  // form: each product divides by R once, so the chain of e's bits gives
  // s^e R^-(e-1), and one product with R^e mod n gives s^e. Two products
  // fewer than converting s in and the result out, and no set-up per check.
  // The expected block is read in as a number and compared with the power,
  // which costs half of writing the power out as bytes.
  bool recovers(ByteView signature, ByteView expected) const {
    if (!usable || modulus_number == nullptr || signature.size() != modulus.size()) return false;
    Scratch* scratch = take();
    if (scratch == nullptr) return false;
    BN_CTX* numbers = scratch->numbers;
    BN_CTX_start(numbers);
    BIGNUM* s = BN_CTX_get(numbers);
    BIGNUM* power = BN_CTX_get(numbers);
    BIGNUM* block = BN_CTX_get(numbers);
    bool recovered = block != nullptr &&
                     BN_bin2bn(signature.data(), static_cast<int>(signature.size()), s) != nullptr &&
                     BN_ucmp(s, modulus_number) < 0 && BN_copy(power, s) != nullptr;
    // Squares pass the same number twice: the library squares only then.
    for (int bit = BN_num_bits(exponent) - 2; recovered && bit >= 0; --bit) {
      recovered =
          BN_mod_mul_montgomery(power, power, power, montgomery, numbers) == 1 &&
          (BN_is_bit_set(exponent, bit) == 0 || BN_mod_mul_montgomery(power, power, s, montgomery, numbers) == 1);
    }
    recovered = recovered && BN_mod_mul_montgomery(power, power, radix_power, montgomery, numbers) == 1 &&
                BN_bin2bn(expected.data(), static_cast<int>(expected.size()), block) != nullptr &&
                BN_ucmp(power, block) == 0;
    BN_CTX_end(numbers);
    if (!recovered) ERR_clear_error();
    give_back(scratch);
    return recovered;
  }

  // The whole PKCS#1 v1.5 block a signature of `head` || `tail` gives back:
  // 00 01, at least eight FF, 00, then the signed bytes to the end.
  bool pkcs1_recovers(ByteView head, ByteView tail, ByteView signature) const {
    const std::size_t size = modulus.size();
    const std::size_t carried = head.size() + tail.size();
    if (size < carried + 11) return false;
    std::array<std::uint8_t, kStackBlock> small;
    std::vector<std::uint8_t> large;
    std::uint8_t* block = small.data();
    if (size > small.size()) {
      large.resize(size);
      block = large.data();
    }
    const std::size_t zero = size - carried - 1;
    block[0] = 0x00;
    block[1] = 0x01;
    std::memset(block + 2, 0xFF, zero - 2);
    block[zero] = 0x00;
    std::copy(head.begin(), head.end(), block + zero + 1);
    std::copy(tail.begin(), tail.end(), block + zero + 1 + head.size());
    return recovers(signature, ByteView(block, size));
  }

  // u1 G + u2 Q into the scratch's sum: each from its own curve's table once
  // the point's is laid out, G's table and Q as it is before.
  bool combine(Scratch* scratch, const BIGNUM* u1, const BIGNUM* u2, BN_CTX* numbers) const {
    const EC_GROUP* table = point_table();
    if (table == nullptr) return EC_POINT_mul(curve, scratch->sum, u1, public_point, u2, numbers) == 1;
    return EC_POINT_mul(curve, scratch->sum, u1, nullptr, nullptr, numbers) == 1 &&
           EC_POINT_mul(table, scratch->part, u2, nullptr, nullptr, numbers) == 1 &&
           EC_POINT_add(curve, scratch->sum, scratch->sum, scratch->part, numbers) == 1;
  }

  // The sum's X and Z as the curve keeps them, Jacobian: x = X / Z^2.
  bool projective(const EC_POINT* sum, BIGNUM* x, BIGNUM* z, BN_CTX* numbers) const {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return EC_POINT_get_Jprojective_coordinates_GFp(curve, sum, x, nullptr, z, numbers) == 1;
#pragma GCC diagnostic pop
  }

  // Whether the affine x of `sum` (not at infinity), reduced mod n, is r.
  // On a prime field x = X / Z^2 lies below p, so it is one of r, r + n, ...
  // below p, each tried as X == x Z^2: in Montgomery's form, X R^-1 against
  // the product of x R and Z^2 R^-1.
  bool x_is(const EC_POINT* sum, const BIGNUM* r, BIGNUM* x, BN_CTX* numbers) const {
    if (field == nullptr) {
      return EC_POINT_get_affine_coordinates(curve, sum, x, nullptr, numbers) == 1 &&
             BN_nnmod(x, x, EC_GROUP_get0_order(curve), numbers) == 1 && BN_cmp(x, r) == 0;
    }
    BN_CTX_start(numbers);
    BIGNUM* z = BN_CTX_get(numbers);
    BIGNUM* projective_x = BN_CTX_get(numbers);
    BIGNUM* candidate = BN_CTX_get(numbers);
    bool ready = candidate != nullptr && projective(sum, projective_x, z, numbers) &&
                 BN_mod_mul_montgomery(z, z, z, field, numbers) == 1 &&
                 BN_from_montgomery(projective_x, projective_x, field, numbers) == 1 &&
                 BN_copy(candidate, r) != nullptr;
    bool same = false;
    while (ready && !same && BN_ucmp(candidate, prime) < 0) {
      ready = BN_to_montgomery(x, candidate, field, numbers) == 1 &&
              BN_mod_mul_montgomery(x, x, z, field, numbers) == 1 &&
              BN_add(candidate, candidate, EC_GROUP_get0_order(curve)) == 1;
      same = ready && BN_cmp(x, projective_x) == 0;
    }
    BN_CTX_end(numbers);
    return same;
  }

  // u1 = e w and u2 = r w mod n, e in u1 and w taken into its Montgomery
  // form. e has no more bits than n, so it is below 2n: one subtraction
  // brings it below n, as a product's operands must be.
  bool by_w(BIGNUM* u1, BIGNUM* u2, const BIGNUM* r, BIGNUM* w, BN_CTX* numbers) const {
    const BIGNUM* order = EC_GROUP_get0_order(curve);
    return (BN_ucmp(u1, order) < 0 || BN_usub(u1, u1, order) == 1) &&
           BN_to_montgomery(w, w, order_form, numbers) == 1 &&
           BN_mod_mul_montgomery(u1, u1, w, order_form, numbers) == 1 &&
           BN_mod_mul_montgomery(u2, r, w, order_form, numbers) == 1;
  }

  bool ecdsa(ByteView digest, ByteView r_bytes, ByteView s_bytes) const {
    Scratch* scratch = take();
    if (scratch == nullptr) return false;
    BN_CTX* numbers = scratch->numbers;
    BN_CTX_start(numbers);
    BIGNUM* r = BN_CTX_get(numbers);
    BIGNUM* s = BN_CTX_get(numbers);
    BIGNUM* w = BN_CTX_get(numbers);
    BIGNUM* u1 = BN_CTX_get(numbers);
    BIGNUM* u2 = BN_CTX_get(numbers);
    BIGNUM* x = BN_CTX_get(numbers);
    const BIGNUM* order = EC_GROUP_get0_order(curve);
    const int order_bits = BN_num_bits(order);
    // A digest longer than the order counts by its leftmost bits alone.
    std::size_t length = digest.size();
    const auto order_bytes = static_cast<std::size_t>((order_bits + 7) / 8);
    const bool truncated = 8 * length > static_cast<std::size_t>(order_bits);
    if (truncated) length = order_bytes;
    bool verified = x != nullptr && BN_bin2bn(r_bytes.data(), static_cast<int>(r_bytes.size()), r) != nullptr &&
                    BN_bin2bn(s_bytes.data(), static_cast<int>(s_bytes.size()), s) != nullptr && !BN_is_zero(r) &&
                    !BN_is_zero(s) && BN_ucmp(r, order) < 0 && BN_ucmp(s, order) < 0 &&
                    BN_bin2bn(digest.data(), static_cast<int>(length), u1) != nullptr &&
                    (!truncated || (order_bits % 8) == 0 || BN_rshift(u1, u1, 8 - (order_bits % 8)) == 1) &&
                    BN_mod_inverse(w, s, order, numbers) != nullptr && by_w(u1, u2, r, w, numbers) &&
                    combine(scratch, u1, u2, numbers) && EC_POINT_is_at_infinity(curve, scratch->sum) == 0 &&
                    x_is(scratch->sum, r, x, numbers);
    BN_CTX_end(numbers);
    // A signature the key cannot have made leaves its reason on the queue,
    // which nobody reads.
    if (!verified) ERR_clear_error();
    give_back(scratch);
    return verified;
  }
};

SignatureCheck::SignatureCheck(const core::PublicHalf& half) : state_(std::make_unique<State>()) {
  if (const auto* rsa = std::get_if<core::RsaPublicHalf>(&half)) {
    state_->make_rsa(*rsa);
  } else {
    state_->make_ec(std::get<core::EcPublicHalf>(half));
  }
  if (!state_->usable) ERR_clear_error();
  state_->idle.reserve(kIdleScratch);
}

SignatureCheck::~SignatureCheck() = default;

bool SignatureCheck::usable() const {
  return state_->usable;
}

bool SignatureCheck::pkcs1_carries(ByteView head, ByteView tail, ByteView signature) const {
  return state_->pkcs1_recovers(head, tail, signature);
}

bool SignatureCheck::raw_carries(ByteView block, ByteView signature) const {
  return state_->recovers(signature, block);
}

bool SignatureCheck::below_modulus(ByteView block) const {
  while (!block.empty() && block.front() == 0) block = block.subspan(1);
  const auto& modulus = state_->modulus;
  if (modulus.empty()) return false;
  if (block.size() != modulus.size()) return block.size() < modulus.size();
  return std::lexicographical_compare(block.begin(), block.end(), modulus.begin(), modulus.end());
}

bool SignatureCheck::ecdsa_signs(ByteView digest, ByteView r, ByteView s) const {
  if (!state_->usable || state_->curve == nullptr) return false;
  return state_->ecdsa(digest, r, s);
}

}  // namespace quillon::provider
