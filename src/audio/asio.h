// Boost.Asio and Beast (header-only), for the browser audio server and its
// tests.
#pragma once

// Boost 1.74's asio/awaitable.hpp uses std::exchange without including
// <utility>, which C++23's library no longer brings in on its own.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
