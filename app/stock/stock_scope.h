// What a stock action works under: the business and branch the store has open and the staff
// member logged in (data/work_scope.h).
#pragma once

#include "app/data/work_scope.h"

namespace kestro::stock {

using StockScope = data::WorkScope;

}  // namespace kestro::stock
