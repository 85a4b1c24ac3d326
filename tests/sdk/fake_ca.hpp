#pragma once
// Points the transport's root store at the web fake's CA. The roots are read
// once per process and the CA is one per process, so every test that may
// build a TLS configuration calls this first, whatever the order tests run in.

#include "fake/web_fake.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace quillon::sdk::fixture {

inline void trust_web_fake_ca() {
  static const std::string path = [] {
    std::string p = ::testing::TempDir() + "quillon-web-fake-ca-" + std::to_string(getpid()) + ".pem";
    webfake::Options plain;
    plain.tls = false;
    std::ofstream(p) << webfake::WebFake::start(plain)->ca_pem();
    setenv("SSL_CERT_FILE", p.c_str(), 1);
    return p;
  }();
  // The file goes with the process.
  static const struct Remove {
    const std::string& file;
    ~Remove() { std::remove(file.c_str()); }
  } remove{path};
}

}  // namespace quillon::sdk::fixture
