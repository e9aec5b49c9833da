#pragma once
// A growable array of item pointers, grown a fixed step at a time. Slots past the last pointer are null,
// and at least one of them always is: with capacity 8 the array holds at most 7 pointers before it grows.
//
// Whether the items belong to the array is decided by whoever releases it (m_fnReleaseArray): a manifest
// destroys its items, the update manager's delete list only points into the installed manifest. The
// destructor therefore frees the slots only; an owner releases with destruction first.
//
// No operation throws: a slot array that cannot be allocated leaves the array as it was and AddItem
// answers null, so the caller keeps the item it wanted to add.

#include <algorithm>
#include <new>

template <typename T>
class t_array {
 public:
  t_array() = default;
  virtual ~t_array() { m_fnReleaseArray(false); }
  t_array(const t_array&) = delete;
  t_array& operator=(const t_array&) = delete;

  // Appends `item` and returns it; null when the slots could not grow (the item is then not stored).
  T* AddItem(T* item) {
    if (m_nCount >= m_nCapacity - 1) {
      if (m_fnResizeArray(m_nCapacity + m_nGrowBy) == nullptr) return nullptr;
    }
    m_ppItems[m_nCount] = item;
    ++m_nCount;
    return item;
  }

  // 1 when `item` was stored here: it is destroyed and the later pointers move down one slot. 0 otherwise,
  // and nothing is destroyed.
  int RemoveItem(T* item) {
    for (int i = 0; i < m_nCount; ++i) {
      if (m_ppItems[i] != item) continue;
      delete item;
      for (int j = i; j + 1 < m_nCount; ++j) m_ppItems[j] = m_ppItems[j + 1];
      m_ppItems[m_nCount - 1] = nullptr;
      --m_nCount;
      return 1;
    }
    return 0;
  }

  // Destroys each stored item when `destroyItems`, then frees the slots. The array is left empty and
  // ready for reuse (count, capacity and slots reset here as well, so no caller can forget it).
  void m_fnReleaseArray(bool destroyItems) {
    if (m_ppItems != nullptr && destroyItems) {
      for (int i = 0; i < m_nCapacity; ++i) delete m_ppItems[i];
    }
    delete[] m_ppItems;
    m_ppItems = nullptr;
    m_nCount = 0;
    m_nCapacity = 0;
  }

  int GetCount() const { return m_nCount; }
  int GetCapacity() const { return m_nCapacity; }
  int GetGrowBy() const { return m_nGrowBy; }
  // The pointer in slot `index`, or null outside 0 to count - 1.
  T* GetAt(int index) const { return index >= 0 && index < m_nCount ? m_ppItems[index] : nullptr; }

 private:
  // A new zeroed slot array of `capacity` slots holding the old pointers; null (and nothing changed)
  // when it cannot be allocated.
  T** m_fnResizeArray(int capacity) {
    T** slots = new (std::nothrow) T*[static_cast<size_t>(capacity)]();
    if (slots == nullptr) return nullptr;
    if (m_ppItems != nullptr) {
      std::copy_n(m_ppItems, std::min(capacity, m_nCapacity), slots);
    }
    delete[] m_ppItems;
    m_ppItems = slots;
    m_nCapacity = capacity;
    return slots;
  }

  int m_nCount = 0;
  int m_nCapacity = 0;
  int m_nGrowBy = 8;
  T** m_ppItems = nullptr;
};
