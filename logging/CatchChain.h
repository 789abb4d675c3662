// The catch chain that ends every public method of the module: each kind of thrown value
// becomes one log line (when the module logger exists) and the method's HRESULT.
//
//   HRESULT CFoo::Bar() {
//     try {
//       ...
//       return S_OK;
//     }
//     LOG_CATCH_RETURN_AT(log_site::kExporterExportDirect)
//   }
//
// The file and line a chain logs are fixed site identifiers, pinned once per site (for this
// module in server/base/LogSites.h), not __FILE__ and __LINE__: log readers match them, so they
// must not change when code moves.
//
// The handlers never throw, whatever happens while the line is built or written.
#pragma once

#include <exception>
#include <type_traits>

#include "compat/atl/atl.h"
#include "compat/com/com.h"
#include "logging/Logger.h"

// The chain's order only works when none of these is a std::exception.
static_assert(!std::is_base_of_v<std::exception, _com_error>);
static_assert(!std::is_base_of_v<std::exception, CAtlException>);
static_assert(!std::is_base_of_v<std::exception, log4zorv::Exception>);

namespace log4zorv {
namespace detail {

// Each logs its line and returns the method's HRESULT.
HRESULT CatchLogException(const Exception& e, const char* sourceFile, int32_t line) noexcept;
// Also hands the error's information on as the thread's error information.
HRESULT CatchComError(const _com_error& e, const char* sourceFile, int32_t line) noexcept;
HRESULT CatchStdException(const std::exception& e, const char* sourceFile, int32_t line) noexcept;
HRESULT CatchAtlException(const CAtlException& e, const char* sourceFile, int32_t line) noexcept;
HRESULT CatchHResult(HRESULT hr, const char* sourceFile, int32_t line) noexcept;
HRESULT CatchUnknown(const char* sourceFile, int32_t line) noexcept;

}  // namespace detail
}  // namespace log4zorv

#define LOG_CATCH_RETURN(sourceFile, line)                                             \
  catch (const ::log4zorv::Exception& logCatchError) {                                 \
    return ::log4zorv::detail::CatchLogException(logCatchError, (sourceFile), (line)); \
  }                                                                                    \
  catch (const ::_com_error& logCatchError) {                                          \
    return ::log4zorv::detail::CatchComError(logCatchError, (sourceFile), (line));     \
  }                                                                                    \
  catch (const ::std::exception& logCatchError) {                                      \
    return ::log4zorv::detail::CatchStdException(logCatchError, (sourceFile), (line)); \
  }                                                                                    \
  catch (const ::CAtlException& logCatchError) {                                       \
    return ::log4zorv::detail::CatchAtlException(logCatchError, (sourceFile), (line)); \
  }                                                                                    \
  catch (::HRESULT logCatchError) {                                                    \
    return ::log4zorv::detail::CatchHResult(logCatchError, (sourceFile), (line));      \
  }                                                                                    \
  catch (...) {                                                                        \
    return ::log4zorv::detail::CatchUnknown((sourceFile), (line));                     \
  }

// The same chain for a pinned site: anything with a file and a line, such as a LogSite.
#define LOG_CATCH_RETURN_AT(site) LOG_CATCH_RETURN((site).file, (site).line)
