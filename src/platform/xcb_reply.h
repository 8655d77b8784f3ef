#pragma once
// Ownership of what libxcb hands back: every reply and error is malloc'ed by libxcb and ours to
// free.

#include <cstdlib>
#include <memory>

namespace zelvio {

struct XcbFreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

template <typename T>
using XPtr = std::unique_ptr<T, XcbFreeDeleter>;

}  // namespace zelvio
