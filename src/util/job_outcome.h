// The outcome of a job handed to another thread, as a Result or Status: a job that could
// not complete (it threw, or its runner dropped it while shutting down) becomes a failure
// whose text is `failed_template` ("...{}") filled with what went wrong.
//
// Header only; any thread.
#pragma once

#include <exception>
#include <future>
#include <string_view>
#include <type_traits>

#include "util/result.h"
#include "util/text.h"

namespace pelko {

// Calls `wait` (which hands the job on and waits for its result) and turns an exception
// out of it into the failure text.
template <typename W>
auto job_outcome(W wait, std::string_view failed_template) -> std::invoke_result_t<W> {
  try {
    return wait();
  } catch (const std::future_error&) {
    return Err(fill(failed_template, "任务被取消"));
  } catch (const std::exception& e) {
    return Err(fill(failed_template, e.what()));
  } catch (...) {
    return Err(fill(failed_template, "任务异常结束"));
  }
}

}  // namespace pelko
