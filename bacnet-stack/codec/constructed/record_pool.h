// For the codec and the service codecs (any_type.h names its allocator in
// the entry list's type): free lists of fixed-size blocks for what a decode
// allocates by the dozen (property references, read-access result
// elements, any-type values and their one-entry lists, service objects).
// Taking a block back is a pointer swap instead of a trip through the heap.
// One list per thread (the stack itself runs on its host's thread); at most
// kMaxPooledBlocks wait in a list, the rest go back to the heap.  Under
// AddressSanitizer the blocks go straight to the heap so that a use after
// free still shows.
#ifndef DVKBACNET_CODEC_CONSTRUCTED_RECORD_POOL_H
#define DVKBACNET_CODEC_CONSTRUCTED_RECORD_POOL_H

#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define DVKBACNET_POOL_BYPASS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DVKBACNET_POOL_BYPASS 1
#endif
#endif

namespace DVKBACnetAPI {
namespace constructed {

constexpr unsigned kMaxPooledBlocks = 512;

template <size_t Size>
class BlockPool {
  public:
    static void* Take() {
#ifndef DVKBACNET_POOL_BYPASS
        List& l = Local();
        if (l.head != nullptr) {
            Node* n = l.head;
            l.head = n->next;
            --l.count;
            return n;
        }
#endif
        return ::operator new(Size);
    }

    static void Give(void* block) {
#ifndef DVKBACNET_POOL_BYPASS
        List& l = Local();
        if (l.count < kMaxPooledBlocks) {
            Node* n = static_cast<Node*>(block);
            n->next = l.head;
            l.head = n;
            ++l.count;
            return;
        }
#endif
        ::operator delete(block);
    }

  private:
    static_assert(Size >= sizeof(void*), "a block holds the list link");
    struct Node {
        Node* next;
    };
    struct List {
        Node* head = nullptr;
        unsigned count = 0;
        ~List() {
            while (head != nullptr) {
                Node* n = head;
                head = n->next;
                ::operator delete(n);
            }
        }
    };
    static List& Local() {
        static thread_local List list;
        return list;
    }
};

// An allocator of single objects from the pool of their size (for
// std::allocate_shared: a value and its control block in one pooled block).
template <typename T>
struct PoolAllocator {
    using value_type = T;
    PoolAllocator() = default;
    template <typename U>
    PoolAllocator(const PoolAllocator<U>&) {}
    T* allocate(size_t n) {
        if (n == 1) return static_cast<T*>(BlockPool<sizeof(T)>::Take());
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) {
        if (n == 1)
            BlockPool<sizeof(T)>::Give(p);
        else
            ::operator delete(p);
    }
    template <typename U>
    bool operator==(const PoolAllocator<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const PoolAllocator<U>&) const {
        return false;
    }
};

}  // namespace constructed
}  // namespace DVKBACnetAPI

// Class-specific allocation of Class from its pool (a derived class of
// another size goes to the heap).
#define DVKBACNET_POOLED_NEW(Class)                                                  \
    void* Class::operator new(size_t size) {                                         \
        return size == sizeof(Class) ? constructed::BlockPool<sizeof(Class)>::Take() \
                                     : ::operator new(size);                         \
    }                                                                                \
    void Class::operator delete(void* block, size_t size) {                          \
        if (size == sizeof(Class))                                                   \
            constructed::BlockPool<sizeof(Class)>::Give(block);                      \
        else                                                                         \
            ::operator delete(block);                                                \
    }

#endif
