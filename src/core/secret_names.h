// Names of settings whose texts are secrets: never traced or logged.
#pragma once

#include <string_view>

/// Whether an attribute holds a secret: its value name (after the last "/", without leading
/// "*") is "User" or contains "Password", in any case.
bool IsSecretAttributeName(std::string_view name);
