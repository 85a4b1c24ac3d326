/*
 * Supplies the crypto tests with hex output, repeatable input bytes, parsed vector files, Node
 * script runs and threads of a chosen stack size. Absent packages are reported as empty paths,
 * which the REQUIRE macros test before a test goes on. Failures inside the helpers are raised as
 * test expectations, and the file and script readers still return whatever lines or records they
 * collected.
 */
#include "tests/crypto/test_util.hpp"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace crypto_test {

std::string to_hex(const uint8_t* data, size_t len) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < len; i++) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

Bytes bytes_of(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// A xorshift generator, so equal seeds give equal bytes and a shorter result is a prefix of a
// longer one. Seed 0 starts from state 1, since a zero state would stay zero, and its first byte
// is 0x21.
Bytes pattern(size_t len, uint32_t seed) {
  Bytes out(len);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return out;
}

std::string oracle_module(const std::string& package) {
  const std::string path = std::string(QUILLON_ORACLE_NODE_MODULES) + "/" + package;
  return access((path + "/package.json").c_str(), R_OK) == 0 ? path : std::string();
}

std::vector<std::string> run_node(const std::string& script) {
  char path[] = "/tmp/crypto_oracle_XXXXXX.mjs";
  // The 4 is the length of ".mjs", which must survive the renaming because Node uses it to
  // recognise an ES module.
  const int fd = mkstemps(path, 4);
  EXPECT_GE(fd, 0);
  if (fd < 0) return {};
  const bool written = write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
  close(fd);
  EXPECT_TRUE(written);
  std::vector<std::string> lines;
  FILE* pipe = popen((std::string("node ") + path).c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe != nullptr) {
    std::string line;
    // A line is stored only when its newline arrives, so a script must end its last line with one.
    for (int c = fgetc(pipe); c != EOF; c = fgetc(pipe)) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line.push_back(static_cast<char>(c));
      }
    }
    EXPECT_EQ(pclose(pipe), 0) << "node failed on " << script;
  }
  // The script may go only after pclose has waited for Node to finish with it.
  unlink(path);
  return lines;
}

void run_with_stack(size_t stack_bytes, void (*fn)(void*), void* arg) {
  struct Call {
    void (*fn)(void*);
    void* arg;
  } call{fn, arg};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* c = static_cast<Call*>(p);
        c->fn(c->arg);
        return nullptr;
      },
      &call);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(rc, 0);
  // The new thread reads call from this stack frame, so the join must come before the return.
  pthread_join(thread, nullptr);
}

std::string vector_dir() {
  static const std::string dir = [] {
    const std::string path = "/usr/lib/python3/dist-packages/cryptography_vectors";
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? path : std::string();
  }();
  return dir;
}

// A blank line closes a record, and several in a row add no empty ones. A key repeated within a
// record keeps its last value.
std::vector<Record> load_records(const std::string& relative_path) {
  std::vector<Record> records;
  std::ifstream in(vector_dir() + "/" + relative_path);
  EXPECT_TRUE(in.good()) << relative_path;
  Record current;
  std::string line;
  auto flush = [&] {
    if (!current.empty()) records.push_back(current);
    current.clear();
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#' || line[0] == '[') continue;
    // Only the first equals sign splits, so "Msg = a=b" gives key "Msg" and value "a=b".
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto trim = [](std::string s) {
      const auto b = s.find_first_not_of(" \t");
      const auto e = s.find_last_not_of(" \t");
      return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    current[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  // Stores the last record when no blank line follows it.
  flush();
  return records;
}

}  // namespace crypto_test
