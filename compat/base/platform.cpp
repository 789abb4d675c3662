/*
 * Keeps a last-error value for each thread, offers the interlocked operations on top of the
 * compiler's atomic builtins, does a rounded multiply and divide, and finds message text for
 * result codes. The interlocked calls are all sequentially consistent, and they differ in whether
 * they hand back the old or the new value. The message lookup brings Win32 codes and HRESULTs to
 * one form, so a single constant table answers for both.
 */
#include "compat/base/platform.h"

#include "compat/base/hresult.h"

namespace {
// Each thread has its own copy, starting at 0, so an error set on one thread is never seen on
// another and no lock is needed.
thread_local DWORD t_lastError = 0;
}

// Reading does not clear the value. It stays until the next SetLastError on this thread, so fetch
// it before making another call that may set it.
DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

// Returns the value after the addition.
LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
// Returns the new value, so when several threads release a shared count exactly one of them sees
// it reach 0 and can do the cleanup. Reading *p afterwards instead would lose that guarantee.
LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
// Unlike InterlockedIncrement this returns the value before the addition: with 5 stored and v of 3
// it returns 5 and leaves 8.
LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
// Returns what *p held before the call, whether or not the store took place. The caller learns
// that it succeeded by finding the result equal to the comparand it passed.
LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
  // On a mismatch the builtin writes the current value into the local comparand; on a match
  // comparand already equals the old value. The false asks for the strong form: a weak one may
  // fail with equal values, and the caller would then take a store that never happened for a
  // success.
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
void* InterlockedExchangePointer(void* volatile* p, void* v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
void* InterlockedCompareExchangePointer(void* volatile* p, void* exchange, void* comparand) {
  // Works as in InterlockedCompareExchange: the local comparand ends up holding the old pointer in
  // both cases. Only the pointer's value is compared, so a match does not show that *p was
  // unchanged in between.
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

// Works on magnitudes and puts the sign back at the end, so that rounding is the same on both
// sides of zero. Since -1 is also a proper result, as for MulDiv(-1, 1, 1), it can't by itself be
// taken as a sign of failure.
int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  // The product of two 32-bit values is at most 2^62 in magnitude, so neither it nor its negation
  // below can overflow.
  int64_t num = int64_t(a) * int64_t(b);
  bool neg = (num < 0) != (c < 0);
  uint64_t un = num < 0 ? uint64_t(-num) : uint64_t(num);
  // Widened before it is negated, because the lowest int has no positive counterpart in 32 bits.
  uint64_t uc = c < 0 ? uint64_t(-int64_t(c)) : uint64_t(c);
  // Adding half the divisor turns truncation into rounding: 7 * 1 / 2 gives (7 + 1) / 2 = 4, and
  // -7 * 1 / 2 gives -4.
  uint64_t q = (un + uc / 2) / uc;
  // A negative result may be one larger in magnitude, so MulDiv(INT_MIN, 1, 1) still returns
  // INT_MIN while a positive 2^31 is refused.
  if (q > 0x7FFFFFFFull + (neg ? 1 : 0)) return -1;
  return neg ? static_cast<int>(-static_cast<int64_t>(q)) : static_cast<int>(q);
}

namespace compat {

namespace {
// Rows are keyed by the full HRESULT, so a Win32 code has to be entered through HRESULT_FROM_WIN32
// to be found.
struct MessageEntry {
  HRESULT hr;
  const char16_t* text;
};

// The system's message-table texts for the codes this project raises or meets.
constexpr MessageEntry kMessages[] = {
    {S_OK, u"The operation completed successfully."},
    {S_FALSE, u"Incorrect function."},
    {E_NOTIMPL, u"Not implemented"},
    {E_NOINTERFACE, u"No such interface supported"},
    {E_POINTER, u"Invalid pointer"},
    {E_ABORT, u"Operation aborted"},
    {E_FAIL, u"Unspecified error"},
    {E_UNEXPECTED, u"Catastrophic failure"},
    {E_BOUNDS, u"The operation attempted to access data outside the valid range"},
    {E_ACCESSDENIED, u"Access is denied."},
    {E_HANDLE, u"The handle is invalid."},
    {E_OUTOFMEMORY, u"Not enough storage is available to complete this operation."},
    {E_INVALIDARG, u"The parameter is incorrect."},
    {CLASS_E_NOAGGREGATION, u"Class does not support aggregation (or class object is remote)"},
    {CLASS_E_CLASSNOTAVAILABLE, u"ClassFactory cannot supply requested class"},
    {REGDB_E_CLASSNOTREG, u"Class not registered"},
    {REGDB_E_READREGDB, u"Could not read key from registry"},
    {REGDB_E_WRITEREGDB, u"Could not write key to registry"},
    {CO_E_NOTINITIALIZED, u"CoInitialize has not been called."},
    {RPC_E_CHANGED_MODE, u"Cannot change thread mode after it is set."},
    {CO_E_DLLNOTFOUND, u"DLL for class not found"},
    {CO_E_ERRORINDLL, u"Error in the DLL"},
    {DISP_E_MEMBERNOTFOUND, u"Member not found."},
    {DISP_E_PARAMNOTFOUND, u"Parameter not found."},
    {DISP_E_TYPEMISMATCH, u"Type mismatch."},
    {DISP_E_UNKNOWNNAME, u"Unknown name."},
    {DISP_E_BADVARTYPE, u"Bad variable type."},
    {DISP_E_EXCEPTION, u"Exception occurred."},
    {DISP_E_OVERFLOW, u"Out of present range."},
    {DISP_E_BADINDEX, u"Invalid index."},
    {DISP_E_BADPARAMCOUNT, u"Invalid number of parameters."},
    {STG_E_INVALIDFUNCTION, u"Unable to perform requested operation."},
    {STG_E_FILENOTFOUND, u"%1 could not be found."},
    {STG_E_ACCESSDENIED, u"Access Denied."},
    {STG_E_INSUFFICIENTMEMORY, u"There is insufficient memory available to complete operation."},
    {STG_E_INVALIDPOINTER, u"Invalid pointer error."},
    {STG_E_WRITEFAULT, u"A disk error occurred during a write operation."},
    {STG_E_READFAULT, u"A disk error occurred during a read operation."},
    {STG_E_SEEKERROR, u"An error occurred during a seek operation."},
    {STG_E_INVALIDPARAMETER, u"Invalid parameter error."},
    {STG_E_MEDIUMFULL, u"There is insufficient disk space to complete operation."},
    {HRESULT_FROM_WIN32(ERROR_INVALID_FUNCTION), u"Incorrect function."},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), u"The system cannot find the file specified."},
    {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), u"The system cannot find the path specified."},
    {HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES), u"The system cannot open the file."},
    {HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY), u"Not enough storage is available to process this command."},
    {HRESULT_FROM_WIN32(ERROR_BAD_FORMAT), u"An attempt was made to load a program with an incorrect format."},
    {HRESULT_FROM_WIN32(ERROR_INVALID_DATA), u"The data is invalid."},
    {HRESULT_FROM_WIN32(ERROR_NOT_READY), u"The device is not ready."},
    {HRESULT_FROM_WIN32(ERROR_WRITE_FAULT), u"The system cannot write to the specified device."},
    {HRESULT_FROM_WIN32(ERROR_READ_FAULT), u"The system cannot read from the specified device."},
    {HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION),
     u"The process cannot access the file because it is being used by another process."},
    {HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION),
     u"The process cannot access the file because another process has locked a portion of the file."},
    {HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), u"Reached the end of the file."},
    {HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED), u"The request is not supported."},
    {HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), u"The file exists."},
    {HRESULT_FROM_WIN32(ERROR_DISK_FULL), u"There is not enough space on the disk."},
    {HRESULT_FROM_WIN32(ERROR_CALL_NOT_IMPLEMENTED), u"This function is not supported on this system."},
    {HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), u"The data area passed to a system call is too small."},
    {HRESULT_FROM_WIN32(ERROR_INVALID_NAME), u"The filename, directory name, or volume label syntax is incorrect."},
    {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), u"The specified module could not be found."},
    {HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), u"The specified procedure could not be found."},
    {HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK),
     u"An attempt was made to move the file pointer before the beginning of the file."},
    {HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY), u"The directory is not empty."},
    {HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME), u"The specified path is invalid."},
    {HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), u"Cannot create a file when that file already exists."},
    {HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), u"The filename or extension is too long."},
    {HRESULT_FROM_WIN32(ERROR_MORE_DATA), u"More data is available."},
    {HRESULT_FROM_WIN32(WAIT_TIMEOUT), u"The wait operation timed out."},
    {HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS), u"No more data is available."},
    {HRESULT_FROM_WIN32(ERROR_DIRECTORY), u"The directory name is invalid."},
    {HRESULT_FROM_WIN32(ERROR_NOACCESS), u"Invalid access to memory location."},
    {HRESULT_FROM_WIN32(ERROR_BADDB), u"The configuration registry database is corrupt."},
    {HRESULT_FROM_WIN32(ERROR_BADKEY), u"The configuration registry key is invalid."},
    {HRESULT_FROM_WIN32(ERROR_CANTOPEN), u"The configuration registry key could not be opened."},
    {HRESULT_FROM_WIN32(ERROR_CANTREAD), u"The configuration registry key could not be read."},
    {HRESULT_FROM_WIN32(ERROR_CANTWRITE), u"The configuration registry key could not be written."},
    {HRESULT_FROM_WIN32(ERROR_KEY_DELETED),
     u"Illegal operation attempted on a registry key that has been marked for deletion."},
    {HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION),
     u"No mapping for the Unicode character exists in the target multi-byte code page."},
    {HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION),
     u"No application is associated with the specified file for this operation."},
    {HRESULT_FROM_WIN32(ERROR_TIMEOUT), u"This operation returned because the timeout period expired."},
    // Codes the kernel gives for system errors without a closer match.
    {HRESULT_FROM_WIN32(ERROR_NOT_SAME_DEVICE),
     u"The system cannot move the file to a different disk drive."},
    {HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), u"A device attached to the system is not functioning."},
    {HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE), u"The pipe has been ended."},
    {HRESULT_FROM_WIN32(ERROR_SEEK_ON_DEVICE),
     u"The file pointer cannot be set on the specified device or file."},
    {HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE),
     u"The file size exceeds the limit allowed and cannot be saved."},
    {HRESULT_FROM_WIN32(ERROR_CANT_RESOLVE_FILENAME),
     u"The name of the file cannot be resolved by the system."},
};
}  // namespace

// A bare 5 becomes 0x80070005 and finds the E_ACCESSDENIED row. The value 1 is left as S_FALSE,
// whose text is the same as that of ERROR_INVALID_FUNCTION. Texts come back as stored, so the %1
// for STG_E_FILENOTFOUND is still to be filled in.
std::u16string SystemMessageText(HRESULT hr) {
  // A plain Win32 code (0 < code < 0x10000) is looked up as its HRESULT.
  if (hr > 1 && hr < 0x10000) hr = HRESULT_FROM_WIN32(static_cast<DWORD>(hr));
  // The first matching row wins, so a second row for the same value would never be reached.
  for (const auto& m : kMessages)
    if (m.hr == hr) return m.text;
  // Some codes with a name in hresult.h have no row, DISP_E_ARRAYISLOCKED among them, so callers
  // need a fallback for empty text.
  return {};
}

}  // namespace compat
