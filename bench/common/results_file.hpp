#pragma once
// Figures handed to scripts/bench.sh, which builds its one table from them:
// "name value" lines appended to a file.

#include <cstdio>
#include <string>
#include <string_view>

namespace quillon::bench {

class ResultsFile {
 public:
  explicit ResultsFile(const std::string& path) : file_(std::fopen(path.c_str(), "a")) {}
  ~ResultsFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  ResultsFile(const ResultsFile&) = delete;
  ResultsFile& operator=(const ResultsFile&) = delete;

  void put(std::string_view name, double value) {
    if (file_ != nullptr) std::fprintf(file_, "%.*s %.3f\n", static_cast<int>(name.size()), name.data(), value);
  }

 private:
  std::FILE* file_;
};

}  // namespace quillon::bench
