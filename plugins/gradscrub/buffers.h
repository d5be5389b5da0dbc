// The run's large buffers (whole channels, chunks, spectra). Memory touched for the first time is
// slow to map page by page, so where the system offers huge pages such a buffer asks for them
// before its first write.
#pragma once

#include <cstddef>
#include <vector>

namespace gradscrub {

// Asks for huge pages over the whole 2 MB pages inside [data, data + bytes); nothing elsewhere.
void adviseHugePages(void* data, std::size_t bytes);

// Room for n elements; when new storage is needed, it is advised and v starts empty in it.
template <class T> void reserveBuffer(std::vector<T>& v, std::size_t n) {
  if (v.capacity() >= n)
    return;
  std::vector<T> fresh;
  fresh.reserve(n);
  adviseHugePages(fresh.data(), n * sizeof(T));
  v.swap(fresh);
}

// v.assign(n, value) on advised storage.
template <class T> void sizeBuffer(std::vector<T>& v, std::size_t n, const T& value = T()) {
  reserveBuffer(v, n);
  v.assign(n, value);
}

} // namespace gradscrub
