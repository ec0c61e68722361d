/*
 * Holds the modules in one static array and gathers them into a catalogue that callers share.
 */
#include "app/modules/modules.h"

#include "app/books/ui/books_module.h"
#include "app/contracting/ui/contracting_module.h"
#include "app/desk/desk_module.h"
#include "app/fiscal/ui/fiscal_module.h"
#include "app/payroll/ui/payroll_module.h"
#include "app/phones/ui/phones_module.h"
#include "app/plant/ui/plant_module.h"
#include "app/relay/ui/relay_module.h"
#include "app/restaurant/ui/restaurant_module.h"
#include "app/sales/ui/sales_module.h"
#include "app/shell/backup_module.h"
#include "app/shell/shell_module.h"
#include "app/stock/ui/stock_module.h"

namespace kestro::modules {

// The span points into a static array, so it stays valid after the call. The array stores
// addresses, so each module function must return an object that lives as long.
std::span<const state::Module* const> all() {
  static const state::Module* const list[] = {
      &fiscal::fiscalModule(), &books::booksModule(),           &stock::stockModule(),
      &sales::salesModule(),   &payroll::payrollModule(),       &contracting::contractingModule(),
      &plant::plantModule(),   &restaurant::restaurantModule(), &relay::relayModule(),
      &shell::shellModule(),   &shell::backupModule(),          &desk::deskModule(),
      &phones::phonesModule(),
  };
  return list;
}

// Gathering happens on the first call, and C++ makes that initialisation thread-safe; later calls
// copy the shared pointer.
std::shared_ptr<const state::Catalogue> catalogue() {
  static const std::shared_ptr<const state::Catalogue> gathered = state::Catalogue::gather(all());
  return gathered;
}

}  // namespace kestro::modules
