// A growable block of elements with an explicit capacity and a used size: the framing's request
// and reply bodies and the serializer's output.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace TQ {

template <typename T>
class KVBuffer {
    static_assert(std::is_trivially_copyable<T>::value, "KVBuffer holds plain bytes");

public:
    KVBuffer() = default;
    KVBuffer(const KVBuffer& other) { *this = other; }
    KVBuffer(KVBuffer&& other) noexcept { Swap(other); }
    KVBuffer& operator=(KVBuffer&& other) noexcept {
        if (this != &other) {
            Release();
            Swap(other);
        }
        return *this;
    }
    // Takes the other's capacity and copies that many elements; a failed allocation leaves this
    // buffer with its old capacity.
    KVBuffer& operator=(const KVBuffer& other) {
        if (this == &other)
            return *this;
        Resize(other.capacity_);
        if (capacity_ > 0 && other.capacity_ > 0)
            std::memcpy(data_.get(), other.data_.get(),
                        std::min(capacity_, other.capacity_) * sizeof(T));
        size_ = std::min(capacity_, other.size_);
        return *this;
    }

    // Reallocates to exactly `capacity` elements, keeping the common prefix. Returns false (and
    // changes nothing) when the allocation fails.
    bool Resize(std::uint32_t capacity) {
        if (capacity == capacity_)
            return true;
        if (capacity == 0) {
            Release();
            return true;
        }
        std::unique_ptr<T[]> block(new (std::nothrow) T[capacity]);
        if (!block)
            return false;
        if (capacity_ > 0)
            std::memcpy(block.get(), data_.get(), std::min(capacity, capacity_) * sizeof(T));
        data_ = std::move(block);
        capacity_ = capacity;
        size_ = std::min(size_, capacity_);
        return true;
    }

    void Release() {
        data_.reset();
        capacity_ = 0;
        size_ = 0;
    }

    void SetSize(std::uint32_t size) { size_ = std::min(size, capacity_); }

    T* Data() { return data_.get(); }
    const T* Data() const { return data_.get(); }
    std::uint32_t Size() const { return size_; }
    std::uint32_t Capacity() const { return capacity_; }
    bool Empty() const { return size_ == 0; }

private:
    void Swap(KVBuffer& other) noexcept {
        std::swap(capacity_, other.capacity_);
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
    }

    std::uint32_t capacity_ = 0;
    std::unique_ptr<T[]> data_;
    std::uint32_t size_ = 0;
};

}  // namespace TQ
