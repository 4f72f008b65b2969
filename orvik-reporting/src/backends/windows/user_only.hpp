#pragma once
// The security descriptor of the outbox's files, kept apart from the calls that apply it so that
// tests can read it back where Wine does not keep a file's descriptor as it was given.

#include <string>
#include <string_view>

namespace orvik_reporting::outbox::platform {

/// The descriptor, in the security descriptor definition language, of a file only `user_sid`
/// ("S-1-5-21-...") may open: a protected DACL (nothing inherited from the folder) with one
/// entry allowing that user everything. What mode 0600 is on Linux.
std::wstring user_only_descriptor(std::wstring_view user_sid);

}  // namespace orvik_reporting::outbox::platform
