#pragma once
// Runs a sequence of commands under another password: for its lifetime the
// guard holds the protocol's device lock and a swapped command password; at
// its end it puts the previous password back before it lets go of the lock.

#include <cstdint>
#include <mutex>

namespace tavrix {

class NativeFiscalPrinter;

class ScopedPassword {
public:
    // `Printer` offers protocol().lock(), password() and setPassword(uint32_t).
    template <class Printer = NativeFiscalPrinter>
    ScopedPassword(Printer& printer, std::uint32_t password)
        : lock(printer.protocol().lock()),
          printer_(&printer),
          restore_([](void* p, std::uint32_t pw) { static_cast<Printer*>(p)->setPassword(pw); }),
          savedPassword(printer.password()) {
        printer.setPassword(password);
    }

    ScopedPassword(const ScopedPassword&) = delete;
    ScopedPassword& operator=(const ScopedPassword&) = delete;
    ScopedPassword(ScopedPassword&&) = delete;
    ScopedPassword& operator=(ScopedPassword&&) = delete;

    ~ScopedPassword() {
        try {
            restore_(printer_, savedPassword);
        } catch (...) {
            // The previous password could not be stored back; the lock is still released.
        }
        if (lock.owns_lock())
            lock.unlock();
    }

private:
    std::unique_lock<std::recursive_mutex> lock;
    void* printer_;
    void (*restore_)(void*, std::uint32_t);
    std::uint32_t savedPassword;
};

}  // namespace tavrix
