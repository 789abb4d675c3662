// What a decode takes beyond its bitmap (read buffers, a piece of the file decoded at a
// time), asked for before it is taken, so that a caller that counts memory counts it or
// refuses it. Without an account on the thread, everything asked for is granted.
#pragma once

#include <cstdint>

class DecodeScratch {
 public:
  // Take answers whether `bytes` more may be held; what was taken comes back through Give.
  // Neither may throw.
  class Account {
   public:
    virtual bool Take(uint64_t bytes) noexcept = 0;
    virtual void Give(uint64_t bytes) noexcept = 0;

   protected:
    ~Account() = default;
  };

  // The account of this thread's decodes while in scope.
  class Scope {
   public:
    explicit Scope(Account* account);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Account* previous_;
  };

  // Holds `bytes` of this thread's account from construction, or nothing when refused.
  class Claim {
   public:
    explicit Claim(uint64_t bytes) noexcept;
    ~Claim();
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    bool Granted() const { return granted_; }

   private:
    Account* account_;
    uint64_t bytes_;
    bool granted_;
  };
};
