#pragma once
// Owners of the crypto library's objects. Each object type is released with
// its own function; the library's types are named by their struct tags only,
// so this header can sit beside any other library's headers.

#include <optional>
#include <utility>

struct ywk_evp_pkey;
struct ywk_evp_pkey_ctx;
struct ywk_evp_aead_ctx;
struct ywk_ec_key;
struct ywk_ec_point;
struct ywk_rsa;
struct ywk_bignum;

namespace quillon::crypto::ptr {

void release(ywk_evp_pkey* p) noexcept;
void release(ywk_evp_pkey_ctx* p) noexcept;
void release(ywk_evp_aead_ctx* p) noexcept;
void release(ywk_ec_key* p) noexcept;
void release(ywk_ec_point* p) noexcept;
void release(ywk_rsa* p) noexcept;
void release(ywk_bignum* p) noexcept;

// Owns exactly one non-null library object. Moved-from owners release nothing.
template <class T>
class ManagedPointer {
 public:
  // Null (a failed library constructor) gives no owner.
  static std::optional<ManagedPointer> wrap(T* p) {
    if (p == nullptr) return std::nullopt;
    return ManagedPointer(p);
  }
  ManagedPointer(ManagedPointer&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ManagedPointer& operator=(ManagedPointer&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ManagedPointer(const ManagedPointer&) = delete;
  ManagedPointer& operator=(const ManagedPointer&) = delete;
  ~ManagedPointer() { reset(); }

  [[nodiscard]] T* get() const { return p_; }
  // Hands the object to the library (after a successful transfer call).
  T* release_to_library() { return std::exchange(p_, nullptr); }

 private:
  explicit ManagedPointer(T* p) : p_(p) {}
  void reset() {
    if (p_ != nullptr) release(std::exchange(p_, nullptr));
  }
  T* p_;
};

// A non-owning, non-null view of an object another object owns.
template <class T>
class ConstPointer {
 public:
  static std::optional<ConstPointer> wrap(const T* p) {
    if (p == nullptr) return std::nullopt;
    return ConstPointer(p);
  }
  [[nodiscard]] const T* get() const { return p_; }

 private:
  explicit ConstPointer(const T* p) : p_(p) {}
  const T* p_;
};

}  // namespace quillon::crypto::ptr
