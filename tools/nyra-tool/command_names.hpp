#pragma once
// The names of every nyra-tool command, and what the tool says about a word it does not know:
// "unknown command 'detcet' (did you mean 'detect'?)".

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nyra_tool {

/// A command: its first word and, for commands of two words, its second.
struct ToolCommand {
    std::string_view group;
    std::string_view command;  // empty: a command of one word

    /// "detect", "firmware update".
    std::string name() const;
};

/// Every command, in the order of the usage text.
inline constexpr std::array kToolCommands{
    ToolCommand{"detect", ""},
    ToolCommand{"info", ""},
    ToolCommand{"slot", "read"},
    ToolCommand{"slot", "write"},
    ToolCommand{"birth", ""},
    ToolCommand{"reset", ""},
    ToolCommand{"display", ""},
    ToolCommand{"led", ""},
    ToolCommand{"edid", "write"},
    ToolCommand{"screen", "set"},
    ToolCommand{"firmware", "update"},
    ToolCommand{"edid", "build"},
    ToolCommand{"edid", "show"},
    ToolCommand{"firmware", "inspect"},
    ToolCommand{"slot", "decode"},
    ToolCommand{"monitors", ""},
    ToolCommand{"events", ""},
    ToolCommand{"profile", ""},
    ToolCommand{"diagnostics", ""},
    ToolCommand{"run", ""},
    ToolCommand{"outbox", "list"},
    ToolCommand{"outbox", "send"},
    ToolCommand{"outbox", "forget-dropped"},
};

/// Edits that turn `a` into `b`: a character inserted, removed or replaced, or two neighbours
/// swapped, each counting one.
std::size_t edit_distance(std::string_view a, std::string_view b);

/// The word of `words` that `typed` most likely meant: the nearest by edit_distance when that is
/// a slip (one edit for words of up to five letters, two for longer ones), or the only word that
/// starts with `typed` (three letters at least). Ties go to the earlier word.
std::optional<std::string_view> closest_word(std::string_view typed,
                                             std::span<const std::string_view> words);

/// What to say about a command line whose first words name no command: "unknown command
/// 'detcet' (did you mean 'detect'?)", "unknown command 'firmware inpsect' (did you mean
/// 'firmware inspect'?)", or for a first word that needs a second "'firmware' needs a command:
/// update or inspect".
std::string unknown_command(std::string_view group, std::string_view command);

}  // namespace nyra_tool
