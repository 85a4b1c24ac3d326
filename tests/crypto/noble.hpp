// The @noble packages under Node as black-box oracles: a short script runs in
// tools/oracles with its input lines in a file, and prints one answer per line.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace crypto_test {

inline bool noble_installed(const std::string& package) {
  const std::string modules = QUILLON_ORACLE_NODE_MODULES;
  return access((modules + "/@noble/" + package + "/package.json").c_str(), R_OK) == 0;
}

#define SKIP_WITHOUT_NOBLE(package)             \
  if (!::crypto_test::noble_installed(package)) \
  GTEST_SKIP() << "@noble/" package " is not installed (scripts/install-deps.sh puts it in tools/oracles)"

// Runs `script` with the constant `lines` bound to the input lines; returns
// what it printed, line by line.
inline std::vector<std::string> run_noble(const std::string& script, const std::vector<std::string>& input) {
  char path[] = "/tmp/noble-input-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  std::string text;
  for (const auto& line : input) text += line + "\n";
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  const std::string modules = QUILLON_ORACLE_NODE_MODULES;
  const std::string code = "const lines=require('fs').readFileSync('" + std::string(path) +
                           "','utf8').split('\\n').filter(l=>l.length);" + script;
  std::string command = "cd '" + modules + "/..' && node -e \"";
  for (char c : code) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') command += '\\';
    command += c;
  }
  command += "\"";
  std::vector<std::string> out;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe != nullptr) {
    std::string line;
    for (int c = fgetc(pipe); c != EOF; c = fgetc(pipe)) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line.push_back(static_cast<char>(c));
      }
    }
    EXPECT_EQ(pclose(pipe), 0) << "node failed";
  }
  unlink(path);
  return out;
}

}  // namespace crypto_test
