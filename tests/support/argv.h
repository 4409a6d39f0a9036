// main's argc and argv for `quolan WORDS...`, as the command line's parser
// takes them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quolan::test {

class Argv {
 public:
  explicit Argv(std::vector<std::string> words) : words_(std::move(words)) {
    words_.insert(words_.begin(), "quolan");
    for (std::string& w : words_) pointers_.push_back(w.data());
    pointers_.push_back(nullptr);
  }
  // The pointers lead into this object's own strings.
  Argv(const Argv&) = delete;
  Argv& operator=(const Argv&) = delete;

  int argc() const { return int(words_.size()); }
  char** argv() { return pointers_.data(); }
  // The words as argv holds them, the program's name first.
  const std::vector<std::string>& words() const { return words_; }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

}  // namespace quolan::test
