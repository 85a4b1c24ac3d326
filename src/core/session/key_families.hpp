#pragma once
// Every key-object and administrative family of `Session`.

#include "core/session/admin_families.hpp"
#include "core/session/attribute_builder.hpp"
#include "core/session/key_object_families.hpp"
#include "core/session/search_families.hpp"
#include "core/session/wrap_families.hpp"
