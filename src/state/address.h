// The Vesk address rule: what a user may type for an address, and how an address is shown.
#pragma once

#include <QString>
#include <optional>

namespace vesk {

// The address in typed text: white space (any Unicode white space), ".", "_" and "-" are dropped wherever
// they stand, and what is left must be 9 to 12 ASCII digits not starting with 0; otherwise none.
std::optional<QString> parseAddress(const QString& text);
// The rule in one sentence, for the user who typed something else.
QString addressRule();

// A 9-character address as three groups of three ("123 456 789"); anything else unchanged.
QString formatAddress(const QString& address);

} // namespace vesk
