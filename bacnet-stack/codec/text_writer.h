// Private to the codec: a bounded writer that appends formatted text to a
// caller's buffer.  The first part that does not fit (with its NUL) marks the
// writer failed and leaves the buffer holding what came before it, so
// callers build a text part by part and test ok() once at the end.
#ifndef DVKBACNET_CODEC_TEXT_WRITER_H
#define DVKBACNET_CODEC_TEXT_WRITER_H

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace DVKBACnetAPI {

class TextWriter {
  public:
    TextWriter(char* buffer, unsigned size) : buffer_(buffer), size_(size), used_(0), ok_(true) {
        if (buffer_ == nullptr || size_ == 0)
            ok_ = false;
        else
            buffer_[0] = '\0';
    }

    TextWriter& Append(const char* text, size_t length) {
        if (!ok_) return *this;
        if (length >= size_ - used_) {
            Fail();
            return *this;
        }
        memcpy(buffer_ + used_, text, length);
        used_ += static_cast<unsigned>(length);
        buffer_[used_] = '\0';
        return *this;
    }

    TextWriter& Append(const char* text) { return text ? Append(text, strlen(text)) : Fail(); }

    TextWriter& Printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (!ok_) return *this;
        va_list args;
        va_start(args, format);
        const int n = vsnprintf(buffer_ + used_, size_ - used_, format, args);
        va_end(args);
        if (n < 0 || static_cast<unsigned>(n) >= size_ - used_) return Fail();
        used_ += static_cast<unsigned>(n);
        return *this;
    }

    // Where the next character goes, for functions that write in place; room()
    // is what they may use (with the NUL).  Advance(n) takes n characters they
    // wrote; n == 0 (their failure) or too many fail the writer.
    char* cursor() { return ok_ ? buffer_ + used_ : nullptr; }
    bool Advance(unsigned n) {
        if (!ok_ || n == 0 || n >= size_ - used_) {
            Fail();
            return false;
        }
        used_ += n;
        return true;
    }

    // Marks the text failed; the buffer keeps what was written before.
    TextWriter& Fail() {
        if (ok_) buffer_[used_] = '\0';
        ok_ = false;
        return *this;
    }

    bool ok() const { return ok_; }
    unsigned used() const { return used_; }
    unsigned room() const { return ok_ ? size_ - used_ : 0; }
    // Characters written on success, else 0 with the buffer emptied.
    unsigned Result() {
        if (ok_) return used_;
        if (buffer_ != nullptr && size_ > 0) buffer_[0] = '\0';
        return 0;
    }

  private:
    char* buffer_;
    unsigned size_;
    unsigned used_;
    bool ok_;
};

}  // namespace DVKBACnetAPI

#endif
