/*
 * Holds the wording of transport failures and the cap on an answer's size. A backend feeds each
 * received piece to the sink, stops at the first refusal and then reports the too-large message in
 * place of the answer.
 */
#include "transfer.hpp"

#include <array>

#include <fmt/format.h>

#include "orvik_core/kind_table.hpp"

namespace orvik_http::detail {
namespace {

using F = Failure;
// The Linux test compares these texts with curl_easy_strerror, so rewording a row fails there.
constexpr std::array<orvik_core::KindText<F>, 13> kFailureTexts{{
    {F::UnsupportedProtocol, "UnsupportedProtocol", "Unsupported protocol"},
    {F::MalformedUrl, "MalformedUrl", "URL using bad/illegal format or missing URL"},
    {F::CannotResolveProxy, "CannotResolveProxy", "Couldn't resolve proxy name"},
    {F::CannotResolveHost, "CannotResolveHost", "Couldn't resolve host name"},
    {F::CannotConnect, "CannotConnect", "Couldn't connect to server"},
    {F::WeirdReply, "WeirdReply", "Weird server reply"},
    {F::TimedOut, "TimedOut", "Timeout was reached"},
    {F::TlsConnect, "TlsConnect", "SSL connect error"},
    {F::NothingReceived, "NothingReceived", "Server returned nothing (no headers, no data)"},
    {F::SendFailed, "SendFailed", "Failed sending data to the peer"},
    {F::ReceiveFailed, "ReceiveFailed", "Failure when receiving data from the peer"},
    {F::PeerCertificate, "PeerCertificate", "SSL peer certificate or SSH remote key was not OK"},
    {F::OutOfMemory, "OutOfMemory", "Out of memory"},
}};
static_assert(orvik_core::covers(kFailureTexts, F::OutOfMemory));
static_assert(orvik_core::texts_distinct(kFailureTexts));

}  // namespace

std::string_view failure_text(Failure f) {
    return orvik_core::row(kFailureTexts, f).text;
}

std::string answer_too_large(std::size_t max_bytes) {
    return fmt::format("answer larger than {} bytes", max_bytes);
}

bool AnswerSink::take(std::string_view bytes) {
    // Subtracting avoids the overflow a sum could have, but the body must not start out longer
    // than the cap. With a cap of 10 and 8 bytes kept, 2 more fit and 3 are refused. After that
    // even an empty piece is refused, so no later piece can follow a gap.
    if (too_large_ || bytes.size() > max_bytes_ - body_.size()) {
        too_large_ = true;
        return false;
    }
    body_.append(bytes);
    return true;
}

}  // namespace orvik_http::detail
