// The contracts service's reading methods as pages may call them ("contracts.<method>"), each
// held to the open business: a row of another business reads as none. Its writing methods are
// reached only through the store actions, which check what is written.
#include <nlohmann/json.hpp>

#include "app/contracting/contracts.h"
#include "app/contracting/ui/contract_action_support.h"
#include "app/contracting/ui/contract_actions.h"
#include "app/contracting/ui/final_account_actions.h"
#include "base/json_args.h"

namespace kestro::contracting {

using nlohmann::json;

namespace {

// With no business open the id becomes empty text, so the methods below still run, with an empty
// business id, instead of failing here.
std::string businessIn(const state::StoreState& st) { return st.businessId().value_or(""); }
std::string textArg(const json& arguments, std::size_t i) {
  return args::textValue(args::at(arguments, i)).value_or("");
}
// The overload of toJson is picked by the row type, so one helper serves contracts, cover,
// variations and payments alike. Starting from json::array() makes an empty list come out as []
// and not as null.
template <class T>
json listJson(const std::vector<T>& rows) {
  json out = json::array();
  for (const auto& r : rows) out.push_back(toJson(r));
  return out;
}
// The contract of the business, else none.
std::optional<Contract> contractIn(data::DbHandle& db, const state::StoreState& st, const std::string& id) {
  return contract_support::ownContract(db, businessIn(st), id);
}

}  // namespace

// Pairs each public name with its method; contributingModule code takes the pairs one by one and
// registers them under a single read rule. Arguments arrive by position, so the contract's id is
// read at index 0 wherever one is needed.
std::vector<std::pair<const char*, state::ServiceMethod>> contractServiceMethods() {
  return {
      {"contracts.list",
       [](data::DbHandle& db, const json&, const state::StoreState& st) {
         return listJson(ContractsService(db).list(businessIn(st)));
       }},
      {"contracts.get",
       [](data::DbHandle& db, const json& a, const state::StoreState& st) -> json {
         const auto c = contractIn(db, st, textArg(a, 0));
         return c ? toJson(*c) : json(nullptr);
       }},
      {"contracts.forBoq",
       [](data::DbHandle& db, const json& a, const state::StoreState& st) -> json {
         // The contract is found by its bill, so contractIn can't be used and the business is
         // compared afterwards. A contract of another business and a bill without a contract both
         // answer null.
         const auto c = ContractsService(db).forBoq(textArg(a, 0));
         return c && c->businessId == businessIn(st) ? toJson(*c) : json(nullptr);
       }},
      {"contracts.nextNumber",
       [](data::DbHandle& db, const json&, const state::StoreState& st) -> json {
         return ContractsService(db).nextNumber(businessIn(st));
       }},
      {"contracts.cover",
       [](data::DbHandle& db, const json& a, const state::StoreState& st) {
         const auto c = contractIn(db, st, textArg(a, 0));
         // The rows are fetched only once the contract is known to belong to the business.
         // Otherwise the answer is an empty list, which a page can't tell from a contract that has
         // no cover.
         return c ? listJson(ContractsService(db).cover(c->id)) : json::array();
       }},
      {"contracts.variations",
       [](data::DbHandle& db, const json& a, const state::StoreState& st) {
         const auto c = contractIn(db, st, textArg(a, 0));
         return c ? listJson(ContractsService(db).variations(c->id)) : json::array();
       }},
      {"contracts.variationLines",
       [](data::DbHandle& db, const json& a, const state::StoreState& st) {
         const auto c = contractIn(db, st, textArg(a, 0));
         return c ? listJson(ContractsService(db).variationLines(c->id)) : json::array();
       }},
      {"contracts.subcontracts",
       [](data::DbHandle& db, const json& a, const state::StoreState& st) {
         const std::string id = textArg(a, 0);
         // An empty id is allowed and skips the ownership check, leaving the business id as the
         // limit on the query. A given id must belong to the business: no arguments go through to
         // the service, while another business's contract id stops here with [].
         if (!id.empty() && !contractIn(db, st, id)) return json::array();
         return listJson(ContractsService(db).subcontracts(id, businessIn(st)));
       }},
      {"contracts.subcontractPayments",
       [](data::DbHandle& db, const json& a, const state::StoreState& st) {
         const auto c = contractIn(db, st, textArg(a, 0));
         return c ? listJson(ContractsService(db).subcontractPayments(c->id)) : json::array();
       }},
      {"contracts.finalAccount",
       [](data::DbHandle& db, const json& a, const state::StoreState& st) {
         return finalAccountJson(db, businessIn(st), textArg(a, 0));
       }},
  };
}

}  // namespace kestro::contracting
