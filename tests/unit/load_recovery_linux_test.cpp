// How WebKit's load errors are read: which ones are the network's.
#include "shell/linux/load_recovery.h"
#include "shell/linux/gobject.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <ostream>

using namespace veltrana::shell;
using namespace veltrana::shell::linux_backend;

namespace {

using enum LoadFailure;

struct Row {
  GQuark (*domain)();
  int code;
  LoadFailure kind;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << g_quark_to_string(r.domain()) << " " << r.code;
}

class LoadFailureOf : public testing::TestWithParam<Row> {};

TEST_P(LoadFailureOf, ReadsTheDomainAndCode) {
  GErrorPtr error{g_error_new_literal(GetParam().domain(), GetParam().code, "x")};
  EXPECT_EQ(load_failure_of(error.get()), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadFailureOf,
    testing::Values(
        // What WebKit reports for a refused connection and for a server that
        // drops it before answering.
        Row{g_io_error_quark, G_IO_ERROR_CONNECTION_REFUSED, Network},
        Row{g_io_error_quark, G_IO_ERROR_PARTIAL_INPUT, Network},
        Row{g_io_error_quark, G_IO_ERROR_CONNECTION_CLOSED, Network},
        Row{g_io_error_quark, G_IO_ERROR_TIMED_OUT, Network}, Row{g_io_error_quark, G_IO_ERROR_HOST_NOT_FOUND, Network},
        Row{g_io_error_quark, G_IO_ERROR_NETWORK_UNREACHABLE, Network},
        Row{g_resolver_error_quark, G_RESOLVER_ERROR_NOT_FOUND, Network},
        Row{g_resolver_error_quark, G_RESOLVER_ERROR_TEMPORARY_FAILURE, Network},
        Row{webkit_network_error_quark, WEBKIT_NETWORK_ERROR_FAILED, Network},
        Row{webkit_network_error_quark, WEBKIT_NETWORK_ERROR_TRANSPORT, Network},
        Row{g_tls_error_quark, G_TLS_ERROR_BAD_CERTIFICATE, Tls}, Row{g_tls_error_quark, G_TLS_ERROR_NOT_TLS, Tls},
        Row{webkit_network_error_quark, WEBKIT_NETWORK_ERROR_CANCELLED, Cancelled},
        Row{g_io_error_quark, G_IO_ERROR_CANCELLED, Cancelled},
        Row{webkit_policy_error_quark, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, BecameDownload},
        Row{webkit_policy_error_quark, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, Refused},
        Row{webkit_policy_error_quark, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, Refused},
        Row{webkit_network_error_quark, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, Other},
        Row{g_io_error_quark, G_IO_ERROR_NOT_SUPPORTED, Other}, Row{g_file_error_quark, G_FILE_ERROR_NOENT, Other}));

TEST(LoadFailureOf, NoErrorIsNoNetworkFailure) { EXPECT_EQ(load_failure_of(nullptr), Other); }

}  // namespace
