/*
 * Charges decode memory to the account that the innermost Scope set on this thread.
 */
#include "imagelib/core/DecodeScratch.h"

namespace {
thread_local DecodeScratch::Account* t_account = nullptr;
}  // namespace

DecodeScratch::Scope::Scope(Account* account) : previous_(t_account) { t_account = account; }

DecodeScratch::Scope::~Scope() { t_account = previous_; }

DecodeScratch::Claim::Claim(uint64_t bytes) noexcept
    : account_(t_account), bytes_(bytes), granted_(!account_ || bytes == 0 || account_->Take(bytes)) {}

DecodeScratch::Claim::~Claim() {
  // A refused claim took nothing, so it gives nothing back.
  if (account_ && granted_ && bytes_ > 0) account_->Give(bytes_);
}
