#pragma once
// A scope guard: the clean-up is written once, next to what it undoes, and runs on every way out.

#include <utility>

namespace vorna {

template <typename F>
class Finally {
 public:
  explicit Finally(F fn) : fn_(std::move(fn)) {}
  ~Finally() { fn_(); }
  Finally(const Finally&) = delete;
  Finally& operator=(const Finally&) = delete;

 private:
  F fn_;
};

}  // namespace vorna
