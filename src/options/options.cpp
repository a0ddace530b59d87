/*
 * Turns the argument list into an Options value, or into an error for the first thing that cannot
 * be used. One left-to-right pass splits each argument into a name and an optional inline value,
 * then a chain of name comparisons stores the result. Rules that involve several options wait
 * until the pass is over, so the order of the arguments doesn't matter to them. Number parsing
 * stands apart and keeps no state.
 */
#include "options/options.h"

#include <charconv>
#include <string>

namespace vellmora {

std::optional<uint64_t> parse_u64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;  // no sign, no blanks
    }
    uint64_t value = 0;
    // Overflow shows up here as an error: 18446744073709551615 passes, one more gives nullopt.
    // Leading zeros are accepted, so "007" is 7.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Result<Options> parse_options(std::span<const std::string_view> args) {
    Options options;
    bool seen_seed = false, seen_world = false, seen_data_dir = false, seen_timedemo = false;
    bool seen_join = false, seen_name = false, seen_password = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::string_view name = arg;
        std::optional<std::string_view> inline_value;
        // Only the first '=' splits, so "--world=a=b" gives the path "a=b". A short option is
        // never split: "-h=1" stays whole and ends as an unknown argument.
        if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            inline_value = arg.substr(eq + 1);
        }
        // The value of an option that takes one: after '=' or the next argument.
        auto value = [&]() -> Result<std::string_view> {
            if (inline_value) return *inline_value;
            if (i + 1 >= args.size()) return make_error(std::string(name) + " needs a value");
            // Advancing the loop's own index keeps the value from being read as an option next.
            // Call this at most once per option. Whatever follows is taken, even if it looks like
            // an option: "--world --seed" names a file "--seed".
            return args[++i];
        };
        auto once = [&](bool& seen) -> Status {
            if (seen) return make_error(std::string(name) + " given twice");
            seen = true;
            return Ok{};
        };

        if (name == "--seed") {
            // The repeat check comes before the value is fetched, so a second "--seed" at the very
            // end is reported as given twice, not as lacking a value.
            if (Status first = once(seen_seed); !first) return first.error();
            Result<std::string_view> text = value();
            if (!text) return text.error();
            options.seed = parse_u64(*text);
            if (!options.seed) {
                return make_error("--seed wants a decimal number from 0 to 18446744073709551615, not \"" +
                                  std::string(*text) + "\"");
            }
        } else if (name == "--world") {
            if (Status first = once(seen_world); !first) return first.error();
            Result<std::string_view> path = value();
            if (!path) return path.error();
            if (path->empty()) return make_error("--world needs a file path");
            options.world = std::string(*path);
        } else if (name == "--data-dir") {
            if (Status first = once(seen_data_dir); !first) return first.error();
            Result<std::string_view> path = value();
            if (!path) return path.error();
            if (path->empty()) return make_error("--data-dir needs a folder path");
            options.data_dir = std::string(*path);
        } else if (name == "--join" || name == "--name" || name == "--password-file") {
            // The flag and the field below are picked by the same name and must stay in step; both
            // are references, so the writes reach the originals.
            bool& seen = name == "--join" ? seen_join : name == "--name" ? seen_name : seen_password;
            if (Status first = once(seen); !first) return first.error();
            Result<std::string_view> text = value();
            if (!text) return text.error();
            if (text->empty()) return make_error(std::string(name) + " needs a value");
            std::optional<std::string>& field = name == "--join"   ? options.join
                                                : name == "--name" ? options.name
                                                                   : options.password_file;
            field = std::string(*text);
        } else if (name == "--timedemo" && !inline_value) {
            if (Status first = once(seen_timedemo); !first) return first.error();
            options.timedemo = true;
        } else if ((name == "--help" || name == "-h") && !inline_value) {
            // Parsing goes on after this, so a later bad argument still yields an error.
            options.help = true;
        } else {
            return make_error("unknown argument \"" + std::string(arg) + "\"");
        }
    }
    if (options.join && (options.world || options.seed || options.timedemo))
        return make_error("--join plays the server's world: it cannot go with --world, --seed or --timedemo");
    if ((options.name || options.password_file) && !options.join)
        return make_error(std::string(options.name ? "--name" : "--password-file") + " goes with --join");
    return options;
}

}  // namespace vellmora
