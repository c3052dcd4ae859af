#include <velmora/model/json_read.h>

#include <fmt/format.h>

#include <limits>

namespace velmora::json {

std::string invalid_type(const Value& found, std::string_view expected) {
    return invalid_type_text(describe_found(found), expected);
}

std::string invalid_type_text(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(const Value& found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe_found(found), expected);
}

std::string invalid_length(std::uint64_t n, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", n, expected);
}

std::string missing_field(std::string_view key) {
    return fmt::format("missing field `{}`", key);
}

std::string duplicate_field(std::string_view key) {
    return fmt::format("duplicate field `{}`", key);
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
    std::string list;
    if (variants.empty())
        return fmt::format("unknown variant `{}`, there are no variants", name);
    if (variants.size() == 1) {
        list = fmt::format("`{}`", variants[0]);
    } else if (variants.size() == 2) {
        list = fmt::format("`{}` or `{}`", variants[0], variants[1]);
    } else {
        list = "one of ";
        for (std::size_t k = 0; k < variants.size(); ++k) {
            if (k)
                list += ", ";
            list += fmt::format("`{}`", variants[k]);
        }
    }
    return fmt::format("unknown variant `{}`, expected {}", name, list);
}

namespace {

// Integers of either kind within [lo, hi]; floats are the wrong type even when whole.
template <class T> ReadResult<T> read_integer(const Value& v, std::string_view what) {
    if (v.is_number_unsigned()) {
        std::uint64_t u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return err(invalid_value(v, what));
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        std::int64_t i = v.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (i < 0)
                return err(invalid_value(v, what));
            if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return err(invalid_value(v, what));
        } else {
            if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                return err(invalid_value(v, what));
        }
        return static_cast<T>(i);
    }
    return err(invalid_type(v, what));
}

// Length of the first UTF-8 character (input is valid UTF-8).
std::size_t first_char_length(std::string_view s) {
    unsigned char c = static_cast<unsigned char>(s[0]);
    return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
}

} // namespace

ReadResult<std::uint8_t> read_u8(const Value& v) {
    return read_integer<std::uint8_t>(v, "u8");
}
ReadResult<std::uint16_t> read_u16(const Value& v) {
    return read_integer<std::uint16_t>(v, "u16");
}
ReadResult<std::uint32_t> read_u32(const Value& v) {
    return read_integer<std::uint32_t>(v, "u32");
}
ReadResult<std::uint64_t> read_u64(const Value& v, std::string_view what) {
    return read_integer<std::uint64_t>(v, what);
}
ReadResult<std::uint64_t> read_usize(const Value& v) {
    return read_integer<std::uint64_t>(v, "usize");
}
ReadResult<std::int32_t> read_i32(const Value& v) {
    return read_integer<std::int32_t>(v, "i32");
}
ReadResult<std::int64_t> read_i64(const Value& v) {
    return read_integer<std::int64_t>(v, "i64");
}

ReadResult<double> read_f64(const Value& v) {
    if (v.is_number_float())
        return v.get<double>();
    if (v.is_number_unsigned())
        return static_cast<double>(v.get<std::uint64_t>());
    if (v.is_number_integer())
        return static_cast<double>(v.get<std::int64_t>());
    return err(invalid_type(v, "f64"));
}

ReadResult<float> read_f32(const Value& v) {
    if (!v.is_number())
        return err(invalid_type(v, "f32"));
    // Nearest 32-bit value; beyond the range this becomes an infinity.
    if (v.is_number_float())
        return static_cast<float>(v.get<double>());
    if (v.is_number_unsigned())
        return static_cast<float>(v.get<std::uint64_t>());
    return static_cast<float>(v.get<std::int64_t>());
}

ReadResult<bool> read_bool(const Value& v) {
    if (!v.is_boolean())
        return err(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

ReadResult<std::string> read_string(const Value& v) {
    if (!v.is_string())
        return err(invalid_type(v, "a string"));
    return v.get<std::string>();
}

ReadResult<std::string> read_char(const Value& v) {
    if (!v.is_string())
        return err(invalid_type(v, "a character"));
    const auto& s = v.get_ref<const std::string&>();
    if (s.empty() || first_char_length(s) != s.size())
        return err(invalid_value(v, "a character"));
    return s;
}

ReadResult<std::set<std::string>> read_string_set(const Value& v) {
    if (!v.is_array())
        return err(invalid_type(v, "a sequence"));
    std::set<std::string> out;
    for (const auto& e : v) {
        auto s = read_string(e);
        if (!s)
            return err(std::move(s).error());
        out.insert(std::move(*s));
    }
    return out;
}

ReadResult<std::uint64_t> read_u64_key(std::string_view key) {
    const std::string not_a_number = "invalid value: expected key to be a number in quotes";
    if (key.empty() || !(key[0] == '-' || (key[0] >= '0' && key[0] <= '9')))
        return err(not_a_number);
    char last = key.back();
    if (last == ' ' || last == '\t' || last == '\n' || last == '\r')
        return err(not_a_number);
    auto parsed = parse(key);
    if (!parsed) {
        if (parsed.error().code == "trailing characters")
            return err(not_a_number);
        return err(parsed.error().message);
    }
    auto n = read_u64(*parsed);
    if (!n)
        return err(fmt::format("{} at line 1 column {}", n.error(), key.size()));
    return *n;
}

ReadResult<VariantRead> read_variant(const Value& v, std::span<const VariantSpec> variants) {
    auto names = [&] {
        std::vector<std::string_view> out;
        for (const auto& s : variants)
            out.push_back(s.name);
        return out;
    };
    auto find = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t k = 0; k < variants.size(); ++k)
            if (variants[k].name == name)
                return k;
        return std::nullopt;
    };
    if (v.is_string()) {
        const auto& name = v.get_ref<const std::string&>();
        auto k = find(name);
        if (!k)
            return err(unknown_variant(name, names()));
        switch (variants[*k].kind) {
        case VariantKind::Unit:
            return VariantRead{*k, nullptr};
        case VariantKind::Newtype:
            return err(invalid_type_text("unit variant", "newtype variant"));
        case VariantKind::Struct:
            return err(invalid_type_text("unit variant", "struct variant"));
        }
    }
    if (v.is_object()) {
        if (v.size() != 1)
            return err(invalid_value(v, "map with a single key"));
        auto it = v.begin();
        auto k = find(it.key());
        if (!k)
            return err(unknown_variant(it.key(), names()));
        const Value& payload = it.value();
        switch (variants[*k].kind) {
        case VariantKind::Unit:
            if (!payload.is_null())
                return err(invalid_type(payload, "unit"));
            return VariantRead{*k, nullptr};
        case VariantKind::Newtype:
            return VariantRead{*k, &payload};
        case VariantKind::Struct:
            if (!payload.is_object())
                return err(invalid_type(payload, "struct variant"));
            return VariantRead{*k, &payload};
        }
    }
    return err(invalid_type(v, "string or map"));
}

ReadResult<std::size_t> read_unit_enum(const Value& v, std::span<const std::string_view> names) {
    std::vector<VariantSpec> specs;
    specs.reserve(names.size());
    for (auto n : names)
        specs.push_back(VariantSpec{n, VariantKind::Unit});
    auto r = read_variant(v, specs);
    if (!r)
        return err(std::move(r).error());
    return r->index;
}

} // namespace velmora::json
