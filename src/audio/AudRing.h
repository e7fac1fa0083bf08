// A FIFO over one contiguous array. It grows (doubling) only when a burst
// outruns its capacity, so steady-state pushes and pops allocate nothing.
#ifndef RT_AUDIO_AUDRING_H
#define RT_AUDIO_AUDRING_H

#include <cstddef>
#include <memory>

template <class T>
class CAudRing {
 public:
  explicit CAudRing(size_t capacity = 64) { Reserve(capacity); }

  void Push(const T& v) {
    if (m_size == m_cap) Reserve(m_cap * 2);
    m_buf[(m_head + m_size) % m_cap] = v;
    ++m_size;
  }
  // Returns false when empty.
  bool Pop(T* out) {
    if (m_size == 0) return false;
    if (out) *out = m_buf[m_head];
    m_head = (m_head + 1) % m_cap;
    --m_size;
    return true;
  }
  const T& Front() const { return m_buf[m_head]; }
  const T& Back() const { return m_buf[(m_head + m_size - 1) % m_cap]; }
  const T& At(size_t i) const { return m_buf[(m_head + i) % m_cap]; }
  size_t Size() const { return m_size; }
  bool Empty() const { return m_size == 0; }
  void Clear() { m_head = m_size = 0; }

  void Reserve(size_t cap) {
    if (cap <= m_cap) return;
    std::unique_ptr<T[]> nb(new T[cap]());
    for (size_t i = 0; i < m_size; ++i) nb[i] = m_buf[(m_head + i) % m_cap];
    m_buf = std::move(nb);
    m_cap = cap;
    m_head = 0;
  }

 private:
  std::unique_ptr<T[]> m_buf;
  size_t m_cap = 0;
  size_t m_head = 0;
  size_t m_size = 0;
};

#endif  // RT_AUDIO_AUDRING_H
