#include "http/connection.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

namespace vorn::http {

namespace asio = boost::asio;

Task<void> CallOn(asio::io_context& ctx, std::function<void()> fn) {
  auto initiate = [&ctx, fn = std::move(fn)](auto handler) mutable {
    // Keeps the caller's executor busy so that its loop does not run out of
    // work while the call is away.
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    asio::post(
        ctx, [fn = std::move(fn), handler = std::move(handler), work = std::move(work)]() mutable {
          std::exception_ptr error;
          try {
            fn();
          } catch (...) {
            error = std::current_exception();
          }
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, [handler = std::move(handler), error]() mutable { handler(error); });
        });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
      std::move(initiate), asio::use_awaitable);
}

}  // namespace vorn::http
