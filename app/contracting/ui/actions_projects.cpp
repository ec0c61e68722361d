// The store actions of projects: the list and one project's detail, starting a project from an
// estimate, its details and status, and invoicing it through the till's one checkout, which
// issues one fiscal tax invoice for the whole job with the deposit paid and the rest on the
// customer's account. The business, branch and person are always the store's own. The money
// actions after the invoice are in actions_projects_money.cpp.
#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/books/ageing.h"
#include "app/books/ledgers.h"
#include "app/contracting/estimates.h"
#include "app/contracting/ui/project_actions.h"
#include "app/contracting/ui/project_work.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/money.h"
#include "app/data/text_input.h"
#include "app/data/versions.h"
#include "app/sales/checkout.h"
#include "app/sales/payment_dialog.h"
#include "app/sales/ui/till_sale.h"
#include "app/state/failure_sentence.h"
#include "app/state/view.h"
#include "app/stock/parties.h"
#include "base/clock.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::contracting {

using nlohmann::json;

namespace {

// These sentences reach the user word for word as the "error" of a refusal, and PROJECT_GONE also
// as the text of a thrown error.
constexpr const char* NO_BUSINESS = "No business is open.";
constexpr const char* PROJECT_GONE = "That project could no longer be found.";
constexpr const char* NEEDS_NAME = "Give the project a name.";
// The refusal in invoiceProject spells this number out in its sentence, so the two have to change
// together.
constexpr std::size_t MAX_TENDERS = 20;

// Writes an absent value as JSON null, so the key is still there for the screen to read. Both arms
// are wrapped in json because the two sides of ?: need a common type.
template <class T>
json prjOrNull(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// A trimmed text; none when missing or blank.
std::optional<std::string> prjTrimmed(const json& given, const char* key) {
  auto t = args::text(given, key);
  if (!t) return std::nullopt;
  std::string v = base::trimmed(*t);
  if (v.empty()) return std::nullopt;
  return v;
}

// The project of this business, or none: a project of another business reads as gone.
std::optional<Project> ownProject(data::DbHandle& db, const std::string& businessId, const std::string& id) {
  auto p = ProjectsService(db).get(id);
  if (!p || p->businessId != businessId) return std::nullopt;
  return p;
}

// The same rule as ownProject: an estimate of another business reads as not found, so an id sent
// by the screen cannot reach across businesses.
std::optional<Estimate> ownEstimate(data::DbHandle& db, const std::string& businessId, const std::string& id) {
  auto e = EstimatesService(db).get(id);
  if (!e || e->businessId != businessId) return std::nullopt;
  return e;
}

// The same ownership rule for customers, used before a customer id is stored on a project.
std::optional<data::Customer> ownCustomer(data::DbHandle& db, const std::string& businessId, const std::string& id) {
  auto c = data::CoreRepository(db).customerById(id);
  if (!c || c->businessId != businessId) return std::nullopt;
  return c;
}

// A name, lead time or notes holding a character that is not text.
std::optional<std::string> typedTextProblem(const json& given) {
  // The first of each pair is the key in the arguments, the second the wording handed to
  // textProblem for its sentence. Checking stops at the first field with a problem, and fields
  // left out are skipped.
  const std::pair<const char*, const char*> fields[] = {{"name", "name of the job"}, {"leadTime", "lead time"},
                                                        {"notes", "notes"}};
  for (const auto& [key, label] : fields) {
    if (auto t = args::text(given, key)) {
      if (auto problem = data::textProblem(label, *t, data::TextLines::Many)) return problem;
    }
  }
  return std::nullopt;
}

// The quoted-to name, or "Job", then the estimate number in brackets.
std::string defaultProjectName(const Estimate& e) {
  // A blank or missing name counts as none: quoted to "Hill Farm" with number E-7 gives "Hill Farm
  // (E-7)", and with no name "Job (E-7)".
  const std::string who = base::trimmed(e.customerName.value_or(""));
  return (who.empty() ? std::string("Job") : who) + " (" + e.number + ")";
}

// Amounts go out as whole minor units, exactly as the ledgers give them; no rounding or formatting
// happens here.
json standingJson(const books::InvoiceStanding& s) {
  return json{{"totalMinor", s.totalMinor},         {"paidAtIssueMinor", s.paidAtIssueMinor},
              {"paidSinceMinor", s.paidSinceMinor}, {"writtenOffMinor", s.writtenOffMinor},
              {"recoveredMinor", s.recoveredMinor}, {"balanceMinor", s.balanceMinor},
              {"state", s.state}};
}

// Starts from projectJson and adds what the books know of the job. The standing is null when the
// ledger row has none, and an empty customer name is turned to null so the screen has one way to
// test for "no customer".
json rowJson(const Project& p, const books::ProjectRow& r) {
  json out = projectJson(p);
  out["customerName"] = r.customerName.empty() ? json(nullptr) : json(r.customerName);
  out["estimateNumber"] = prjOrNull(r.estimateNumber);
  out["currency"] = r.currency;
  out["totalMinor"] = r.totalMinor;
  out["depositDueMinor"] = r.depositDueMinor;
  out["invoiceNo"] = prjOrNull(r.invoiceNo);
  out["invoicedOn"] = prjOrNull(r.invoicedOn);
  out["standing"] = r.standing ? standingJson(*r.standing) : json(nullptr);
  out["statusLabel"] = projectStatusLabel(p.status);
  return out;
}

// The few fields books::projectRows takes, in the order ProjectRef declares them. This is a
// positional initialiser, so reordering that struct would silently swap ids.
books::ProjectRef refOf(const Project& p) { return {p.id, p.customerId, p.estimateId, p.saleId, p.depositBp}; }

// The customer of an estimate named only by who it was quoted to: the one on file of that
// name, or a new account in it. Answers the customer and whether it was opened here.
std::pair<data::Customer, bool> customerForQuotedName(data::DbHandle& db, const ProjectScope& scope,
                                                      const std::string& name) {
  data::CoreRepository repos(db);
  // Looking up the name first keeps a second job for the same customer from opening a second
  // account.
  if (auto c = stock::customerByName(repos, scope.businessId, name)) return {*c, false};
  data::Customer c;
  c.id = data::newId();
  c.businessId = scope.businessId;
  c.name = name;
  // A new account starts with a credit limit of zero. Nobody has agreed credit at this point; the
  // account exists to carry the job.
  c.creditLimit = 0;
  c.active = true;
  c.createdAt = data::nowIso(db);
  repos.upsertCustomer(c, scope.staffId);
  return {c, true};
}

// Undoes a half-finished invoicing. Cart, customer, currency and recalled estimate go in one state
// change, so no observer sees an empty cart still tied to the old customer. Without it a failed
// attempt would leave the job's lines at the till, and the next invoiceProject would refuse
// because the cart is not empty.
void clearTill(state::Store& store) {
  store.setState([](state::StoreState& s) {
    sales::editTillSale(s, [](sales::TillSale& sale) {
      sale.cart.clear();
      sale.customer = nullptr;
      sale.invoiceCurrency.reset();
      sale.recalledEstimateId.reset();
    });
  });
}

}  // namespace

// --- Reading ---

json listProjects(state::Store& store, const json&) {
  const auto st = store.state();
  const auto scope = projectScope(*st);
  // With no business open the answer is an empty list, not null, so the caller can loop over it
  // without a test.
  if (!st->ctx || !scope) return json::array();
  return projectRowsJson(st->ctx->db(), scope->businessId);
}

// Answers null both when no business is open and when the project is not this business's own.
json projectDetail(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = projectScope(*st);
  if (!st->ctx || !scope) return nullptr;
  return projectDetailJson(st->ctx->db(), scope->businessId, args::textValue(args::at(arguments, 0)).value_or(""));
}

// --- Starting and changing ---

// startProject({estimateId?, name?, customerId?, depositBp, leadTime?, dueOn?, notes?}) →
// {ok, id, number} or {ok false, error}.
json startProject(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = projectScope(*st);
  if (!st->ctx || !scope) return projectRefusal(NO_BUSINESS);
  const json& given = args::at(arguments, 0);
  // The deposit is in hundredths of a percent, so 2500 means 25%. Left out, it is 0: no deposit
  // agreed.
  const std::int64_t depositBp = args::wholeField(given, "depositBp").value_or(0);
  if (auto problem = books::depositProblem(depositBp)) return projectRefusal(*problem);
  // A blank id counts as no id, so an empty choice on the form starts a project without an
  // estimate or customer.
  const auto estimateId = prjTrimmed(given, "estimateId");
  const auto customerId = prjTrimmed(given, "customerId");
  if (auto problem = typedTextProblem(given)) return projectRefusal(*problem);
  const auto dueOn = prjTrimmed(given, "dueOn");
  if (dueOn && !data::isCalendarDate(*dueOn)) return projectRefusal("The due date is not a date.");

  // Each refusal inside this block returns before the first write, so ending the transaction on
  // one leaves nothing behind. Keep new checks above the insert for the same reason.
  return st->ctx->db().transaction([&](data::DbHandle& tx) -> json {
    ProjectsService projects(tx);
    std::optional<Estimate> estimate;
    if (estimateId) {
      estimate = ownEstimate(tx, scope->businessId, *estimateId);
      if (!estimate) return projectRefusal("That estimate could no longer be found.");
      if (estimate->status == "declined") return projectRefusal("That estimate was declined. Reopen it first.");
      // An estimate already linked to a sale has its invoice; a project on it would lead to
      // billing the job twice.
      if (estimate->convertedSaleId) return projectRefusal("That estimate has already been rung up as a sale.");
      // Inside the transaction, so two people starting one estimate at once make one project.
      if (auto live = projects.forEstimate(*estimateId)) {
        return projectRefusal("That estimate is already project " + live->number + ".");
      }
    }
    // The typed name wins, then one made from the estimate. With neither, the project is refused,
    // so a project started without an estimate has to be named.
    std::string name = prjTrimmed(given, "name").value_or("");
    if (name.empty() && estimate) name = defaultProjectName(*estimate);
    if (name.empty()) return projectRefusal(NEEDS_NAME);

    std::optional<std::string> customer;
    // The customer is chosen in order: the one given, which must belong to this business; then the
    // estimate's own, if it still does; then one on file under the quoted name. A bad given id is
    // refused, while a bad one on the estimate just falls through to the name.
    if (customerId) {
      if (!ownCustomer(tx, scope->businessId, *customerId)) return projectRefusal("That customer could not be found.");
      customer = customerId;
    } else if (estimate && estimate->customerId && ownCustomer(tx, scope->businessId, *estimate->customerId)) {
      customer = estimate->customerId;
    } else if (estimate && estimate->customerName) {
      data::CoreRepository repos(tx);
      // No account is opened here for an unknown name. The project is left without a customer, and
      // invoiceProject opens the account when there is money to put on it.
      if (auto c = stock::customerByName(repos, scope->businessId, *estimate->customerName)) customer = c->id;
    }

    Project p;
    p.id = data::newId();
    p.businessId = scope->businessId;
    // The number is taken in the same transaction that inserts the project.
    p.number = projects.nextNumber(scope->businessId);
    p.name = name;
    p.customerId = customer;
    p.estimateId = estimateId;
    p.depositBp = depositBp;
    p.leadTime = prjTrimmed(given, "leadTime");
    // The estimate's lead time fills in only when none was typed, and a blank one on the estimate
    // is not carried over.
    if (!p.leadTime && estimate && estimate->leadTime && !base::trim(*estimate->leadTime).empty()) {
      p.leadTime = base::trimmed(*estimate->leadTime);
    }
    p.dueOn = dueOn;
    p.notes = prjTrimmed(given, "notes");
    p.status = "open";
    p.createdAt = base::nowIso(store.clock());
    p.createdBy = scope->staffId;
    projects.insert(p);
    // Starting the job is taken as the customer's yes. No sale id is passed here;
    // invoiceProjectWithinSale passes one when the job is invoiced.
    if (estimate && estimate->status != "accepted") EstimatesService(tx).setStatus(estimate->id, "accepted");
    return json{{"ok", true}, {"id", p.id}, {"number", p.number}};
  });
}

// saveProject(project as opened, with its version) → {ok} or {ok false, error}.
json saveProject(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = projectScope(*st);
  if (!st->ctx || !scope) return projectRefusal(NO_BUSINESS);
  const json& given = args::at(arguments, 0);
  const std::string id = args::textOr(given, "id");
  const std::string name = prjTrimmed(given, "name").value_or("");
  if (name.empty()) return projectRefusal(NEEDS_NAME);
  // What is left out is cleared, not kept: a missing deposit saves as 0, and missing notes, lead
  // time or due date save as none. The caller therefore has to send the whole project, not just
  // the changed fields.
  const std::int64_t depositBp = args::wholeField(given, "depositBp").value_or(0);
  if (auto problem = books::depositProblem(depositBp)) return projectRefusal(*problem);
  if (auto problem = typedTextProblem(given)) return projectRefusal(*problem);
  const auto dueOn = prjTrimmed(given, "dueOn");
  if (dueOn && !data::isCalendarDate(*dueOn)) return projectRefusal("The due date is not a date.");
  const auto customerId = prjTrimmed(given, "customerId");
  try {
    return st->ctx->db().transaction([&](data::DbHandle& tx) -> json {
      // Read inside the transaction, so the version check and the update work on the same row.
      auto p = ownProject(tx, scope->businessId, id);
      if (!p) return projectRefusal(PROJECT_GONE);
      // Comes before any field is changed. If someone saved the project after this copy was
      // opened, the versions differ and ChangedElsewhere is thrown, so the older copy cannot
      // overwrite the newer one.
      data::checkVersion("project", args::wholeField(given, "version"),
                         data::versionOf(tx, data::VersionedTable::Project, p->id));
      p->name = name;
      p->notes = prjTrimmed(given, "notes");
      p->leadTime = prjTrimmed(given, "leadTime");
      p->dueOn = dueOn;
      // Once the invoice is issued, who owes it and the deposit it was issued with stay as issued.
      if (!p->saleId) {
        // Refusing here is still clean: the name and notes set above are only in memory until
        // update runs.
        if (customerId && !ownCustomer(tx, scope->businessId, *customerId)) {
          return projectRefusal("That customer could not be found.");
        }
        // On a project not yet invoiced, a blank customer removes the one it had.
        p->customerId = customerId;
        p->depositBp = depositBp;
      }
      ProjectsService(tx).update(*p, scope->staffId);
      return json{{"ok", true}};
    });
  } catch (const data::ChangedElsewhere& e) {
    // Caught outside the transaction, so the exception has already left it. Only the version clash
    // becomes a refusal; other failures go on to the caller.
    return projectRefusal(e.what());
  }
}

// setProjectStatus(project id, status, reason?) → {ok} or {ok false, error}.
json setProjectStatus(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = projectScope(*st);
  if (!st->ctx || !scope) return projectRefusal(NO_BUSINESS);
  const std::string id = args::textValue(args::at(arguments, 0)).value_or("");
  const std::string status = args::textValue(args::at(arguments, 1)).value_or("");
  // Trimmed first, so a reason of spaces counts as none. It is read only when the status asked for
  // is "cancelled".
  const std::string reason = base::trimmed(args::textValue(args::at(arguments, 2)).value_or(""));
  return st->ctx->db().transaction([&](data::DbHandle& tx) -> json {
    auto p = ownProject(tx, scope->businessId, id);
    if (!p) return projectRefusal(PROJECT_GONE);
    // The label table doubles as the list of accepted statuses: a status missing from it is
    // refused, so a new stage has to be added there.
    const bool known = std::any_of(PROJECT_STATUS_LABELS.begin(), PROJECT_STATUS_LABELS.end(),
                                   [&](const auto& l) { return l.status == status; });
    if (!known) return projectRefusal("That is not a stage a project can be put in.");
    if (status == "cancelled") {
      // Both signs of an invoice are tested, the linked sale and the status, because a project
      // moved on to "completed" still has its sale but no longer reads "invoiced".
      if (p->saleId || p->status == "invoiced") {
        return projectRefusal(
            "It has been invoiced, so it cannot simply be cancelled. Put the money back with a credit note against "
            "the invoice, or write off what is owed if the customer will not pay.");
      }
      if (reason.empty()) return projectRefusal("Say why it is being cancelled.");
      if (auto problem = data::textProblem("reason", reason, data::TextLines::Many)) return projectRefusal(*problem);
    }
    // Reopening a project that has a sale puts it back to "invoiced", not "open". So a job
    // invoiced and then completed by mistake returns to "invoiced" when "open" is asked for, and
    // one without a sale becomes "open".
    p->status = status == "open" && p->saleId ? "invoiced" : status;
    // The completion day is the local calendar date by the store's clock. Reopening clears it,
    // whichever of the two statuses the project lands in.
    if (status == "completed") p->completedOn = data::localDate(store.clock().now());
    if (status == "open") p->completedOn.reset();
    if (status == "cancelled") p->cancelledReason = reason;
    ProjectsService(tx).update(*p, scope->staffId);
    // The stored status is sent back because it can differ from the one asked for.
    return json{{"ok", true}, {"status", p->status}};
  });
}

// --- Invoicing ---

// invoiceProject(project id, tenders) → {ok, sale, openedAccountFor?} or {ok false, error}.
json invoiceProject(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = projectScope(*st);
  const auto& loaded = st->loaded();
  // Invoicing needs a signed-in person as well as an open business, unlike the other project
  // actions here.
  if (!st->ctx || !scope || !loaded.business || !st->currentStaff) return projectRefusal("The till is not ready.");
  data::DbHandle& db = st->ctx->db();
  const std::string id = args::textValue(args::at(arguments, 0)).value_or("");
  auto project = ownProject(db, scope->businessId, id);
  if (!project) return projectRefusal(PROJECT_GONE);
  // An early answer for the user. The check that settles it is in invoiceProjectWithinSale, which
  // reads the project again during the sale.
  if (project->saleId || project->status == "invoiced") return projectRefusal("It has already been invoiced.");
  if (project->status == "cancelled") return projectRefusal("It was cancelled.");
  if (!project->estimateId) {
    return projectRefusal(
        "A project is invoiced from its estimate, so that the invoice is what the customer accepted. Write one first.");
  }
  // The job is rung up through the till's own cart, and clearTill empties that cart on failure.
  // Starting with lines already in it would mix two sales or throw away somebody's work.
  if (!sales::tillSale(*st).cart.empty()) {
    return projectRefusal("A sale is being rung up at the till. Finish it or clear it first.");
  }
  auto estimate = ownEstimate(db, scope->businessId, *project->estimateId);
  if (!estimate) return projectRefusal("Its estimate could no longer be found.");

  // Who the job is for. Opening or linking the account stands even when a later check refuses:
  // the customer is real whether or not the deposit is taken today.
  std::optional<data::Customer> customer;
  std::optional<std::string> openedFor;
  // A linked customer that can no longer be found counts as none, and the estimate's quoted name
  // is tried next.
  if (project->customerId) customer = ownCustomer(db, scope->businessId, *project->customerId);
  if (!customer) {
    const std::string quoted = base::trimmed(estimate->customerName.value_or(""));
    if (quoted.empty()) {
      return projectRefusal(
          "Say who the job is for first, under Edit details: what is not paid today goes on their account.");
    }
    // The account, its link on the project and its link on the estimate are written together or
    // not at all. This commits before the deposit is checked, so a second try after a refusal
    // finds the customer already linked.
    const auto linked = db.transaction([&](data::DbHandle& tx) {
      auto [c, opened] = customerForQuotedName(tx, *scope, quoted);
      // The project is read again so that the update writes onto the current row, not the copy
      // read at the start.
      auto fresh = ownProject(tx, scope->businessId, id);
      if (fresh) {
        fresh->customerId = c.id;
        ProjectsService(tx).update(*fresh, scope->staffId);
      }
      // A customer already named on the estimate is left alone.
      if (!estimate->customerId) {
        Estimate named = *estimate;
        named.customerId = c.id;
        EstimatesService(tx).save(named);
      }
      return std::make_pair(c, opened);
    });
    customer = linked.first;
    // Set only for an account newly opened, so the answer can tell the user about it; finding one
    // on file says nothing.
    if (linked.second) openedFor = linked.first.name;
  }

  const json& given = args::at(arguments, 1);
  // Counted before parsing: 20 payments pass, 21 are refused.
  if (given.is_array() && given.size() > MAX_TENDERS) return projectRefusal("A deposit takes at most 20 payments.");
  std::vector<sales::Tender> tenders;
  try {
    // The parsed tenders serve the checks below; checkout is later handed the JSON as it was
    // given.
    tenders = sales::tendersFromJson(given);
  } catch (const std::exception&) {
    return projectRefusal("The deposit received could not be read. Enter it again.");
  }
  if (tenders.empty()) return projectRefusal("Enter the deposit received.");
  std::int64_t tendered = 0;
  for (const sales::Tender& t : tenders) {
    // One currency throughout is what makes the plain sum below meaningful.
    if (t.currency != estimate->currency) {
      return projectRefusal("Take the deposit in " + estimate->currency + ", the currency the job was quoted in.");
    }
    // Zero is let through, so where nothing is due the job can be invoiced with a single tender of
    // 0. An empty list is refused above.
    if (t.amount < 0) return projectRefusal("Enter the deposit received.");
    tendered += t.amount;
  }
  // One cash tender among several is enough to need an open shift.
  const bool cash = std::any_of(tenders.begin(), tenders.end(), [](const auto& t) { return t.method == "cash"; });
  if (cash && !st->shift) {
    return projectRefusal("Open a shift at the till first, so the cash deposit is counted in the drawer.");
  }
  // With a total of 500000 minor units and a deposit of 3000, which is 30%, 150000 is due: 149999
  // is refused, and 150000 or more goes on.
  const std::int64_t due = books::depositDue(estimate->totalMinor, project->depositBp);
  if (tendered < due) {
    // Hundredths of a percent have two decimals just like money, so the money formatter serves
    // here. 2500 gives "25.00", shown as "25", while 1250 gives "12.50" and stays so.
    const std::string percent = data::formatMinor(project->depositBp);
    const std::string shown = percent.ends_with(".00") ? percent.substr(0, percent.size() - 3) : percent;
    return projectRefusal("The deposit agreed is " + data::formatMoney(due, estimate->currency) + " (" + shown +
                          "% of " + data::formatMoney(estimate->totalMinor, estimate->currency) + "), and " +
                          data::formatMoney(tendered, estimate->currency) +
                          " was entered. If the customer agreed to pay less, change the deposit on the project first.");
  }

  json filled;
  try {
    // From here the till's cart is in use, so each way out by failure has to call clearTill first.
    filled = store.call("loadEstimateIntoCart", json::array({estimate->id}));
  } catch (const std::exception& e) {
    clearTill(store);
    return projectRefusal(state::caughtFailure("invoiceProject", e));
  }
  // The is_object test has to come first, because value() throws on JSON that is not an object. A
  // missing "ok" counts as failure.
  if (!filled.is_object() || filled.value("ok", false) != true) {
    clearTill(store);
    return filled.is_object() && filled.contains("error") ? projectRefusal(args::textOr(filled, "error"))
                                                          : projectRefusal("The estimate could not be rung up.");
  }
  // The sale's buyer is the project's customer, and the estimate is linked by the project's own
  // step in the sale's transaction rather than as one recalled at the till.
  const data::Customer buyer = *customer;
  // Done after the estimate is loaded and before checkout, so that checkout finds this buyer on
  // the sale.
  store.setState([&](state::StoreState& next) {
    sales::editTillSale(next, [&](sales::TillSale& sale) {
      sale.customer = state::customerView(buyer);
      sale.recalledEstimateId.reset();
    });
  });

  json sale;
  try {
    // The project and estimate ids travel with the checkout, so that marking them as invoiced
    // happens in the sale's transaction and not as a separate write afterwards.
    sale = store.call("checkout", json::array({given, json{{"project", {{"id", project->id}, {"estimateId", estimate->id}}}}}));
  } catch (const std::exception& e) {
    clearTill(store);
    return projectRefusal(state::caughtFailure("invoiceProject", e));
  }
  json out{{"ok", true}, {"sale", sale}};
  if (openedFor) out["openedAccountFor"] = *openedFor;
  return out;
}

// Inside the sale's own transaction: the project is read again, so two tills cannot invoice
// one job, and the estimate is linked to this sale unless another sale took it first.
void invoiceProjectWithinSale(data::DbHandle& tx, const sales::CheckoutProject& given, const sales::SaleView& view,
                              const std::string& staffId) {
  // Failures here are thrown, not returned as refusals, because an exception is what stops the
  // surrounding sale; returning quietly would leave an invoice with no project tied to it.
  // invoiceProject catches what checkout throws and turns it into a sentence.
  ProjectsService projects(tx);
  auto p = projects.get(given.id);
  // The business is compared with the sale's own, so a sale cannot claim another business's
  // project.
  if (!p || p->businessId != view.sale.businessId) throw std::runtime_error(PROJECT_GONE);
  if (p->saleId || p->status == "invoiced") throw std::runtime_error("That project has already been invoiced.");
  // The estimate named by the checkout comes first, then the project's own. With neither, the
  // project is invoiced without linking an estimate.
  const std::string estimateId = given.estimateId.empty() ? p->estimateId.value_or("") : given.estimateId;
  if (!estimateId.empty()) {
    // The third argument ties the estimate to this sale. A false answer means the link was not
    // made, and the sale must not go on.
    if (!EstimatesService(tx).setStatus(estimateId, "accepted", view.sale.id)) {
      throw std::runtime_error("This estimate has already been turned into a sale.");
    }
  }
  // Sale id and status are set together; the other actions treat either one as a sign that the
  // project has been invoiced.
  p->saleId = view.sale.id;
  p->status = "invoiced";
  // An empty staff id is passed on as none, so the update is not put down to a person with a blank
  // id.
  projects.update(*p, staffId.empty() ? std::nullopt : std::optional<std::string>(staffId));
}

// Answers none only when no business is open. Branch and person may be missing from the scope, so
// a caller that needs a signed-in person has to check for one itself, as invoiceProject does.
std::optional<ProjectScope> projectScope(const state::StoreState& st) {
  const auto businessId = st.businessId();
  if (!businessId || businessId->empty()) return std::nullopt;
  ProjectScope scope{*businessId, std::nullopt, std::nullopt};
  // The loaded branch comes first, and the branch id in the context stands in while none is
  // loaded.
  if (st.loaded().branch) {
    scope.branchId = st.loaded().branch->id;
  } else if (st.ctx && st.ctx->existing && !st.ctx->existing->branchId.empty()) {
    scope.branchId = st.ctx->existing->branchId;
  }
  if (st.currentStaff) scope.staffId = st.currentStaff->id;
  return scope;
}

// The one shape for "no" in these actions: ok false and a sentence fit to show the user.
json projectRefusal(std::string sentence) { return json{{"ok", false}, {"error", std::move(sentence)}}; }

std::string projectStatusLabel(const std::string& status) {
  for (const auto& l : PROJECT_STATUS_LABELS) {
    if (l.status == status) return std::string(l.label);
  }
  // A status not in the table is shown as it is stored, so an odd row still has a label.
  return status;
}

// Carries the version because saveProject compares it with the stored one; a screen that drops it
// cannot save properly.
json projectJson(const Project& p) {
  return json{{"id", p.id},
              {"number", p.number},
              {"name", p.name},
              {"customerId", prjOrNull(p.customerId)},
              {"estimateId", prjOrNull(p.estimateId)},
              {"saleId", prjOrNull(p.saleId)},
              {"depositBp", p.depositBp},
              {"leadTime", prjOrNull(p.leadTime)},
              {"dueOn", prjOrNull(p.dueOn)},
              {"status", p.status},
              {"notes", prjOrNull(p.notes)},
              {"completedOn", prjOrNull(p.completedOn)},
              {"cancelledReason", prjOrNull(p.cancelledReason)},
              {"createdAt", prjOrNull(p.createdAt)},
              {"version", p.version}};
}

json projectRowsJson(data::DbHandle& db, const std::string& businessId) {
  const std::vector<Project> projects = ProjectsService(db).list(businessId);
  std::vector<books::ProjectRef> refs;
  refs.reserve(projects.size());
  // The refs are built in the order of the projects because the rows are matched to them by
  // position further down.
  for (const auto& p : projects) refs.push_back(refOf(p));
  books::LedgersService ledgers(db);
  // One call for the whole list, with one ledger service shared by all the projects.
  const std::vector<books::ProjectRow> rows = books::projectRows(db, ledgers, businessId, refs);
  json out = json::array();
  // Pairs project i with row i. The second bound keeps the loop inside the rows should there be
  // fewer of them.
  for (std::size_t i = 0; i < projects.size() && i < rows.size(); ++i) out.push_back(rowJson(projects[i], rows[i]));
  return out;
}

json projectDetailJson(data::DbHandle& db, const std::string& businessId, const std::string& projectId) {
  const auto p = ownProject(db, businessId, projectId);
  if (!p) return nullptr;
  books::LedgersService ledgers(db);
  // The same reckoning as the list, for a single project, so both screens show the same figures.
  // front() relies on one row coming back for the one ref.
  const auto rows = books::projectRows(db, ledgers, businessId, {refOf(*p)});
  // Every key is set up front, so the screen finds null or an empty list, never a missing key, for
  // a project without an estimate or invoice.
  json out{{"project", rowJson(*p, rows.front())},
           {"estimate", nullptr},
           {"payments", json::array()},
           {"badDebts", json::array()},
           {"recoveries", json::array()}};
  if (p->estimateId) {
    // An estimate that is gone or belongs to another business leaves the null in place, and the
    // project is still shown.
    if (auto e = ownEstimate(db, businessId, *p->estimateId)) {
      out["estimate"] = json{{"id", e->id},
                             {"number", e->number},
                             {"customerId", prjOrNull(e->customerId)},
                             {"customerName", prjOrNull(e->customerName)},
                             {"currency", e->currency},
                             {"subtotalMinor", e->subtotalMinor},
                             {"vatMinor", e->vatMinor},
                             {"totalMinor", e->totalMinor},
                             {"leadTime", prjOrNull(e->leadTime)},
                             {"status", e->status},
                             {"convertedSaleId", prjOrNull(e->convertedSaleId)}};
    }
  }
  // Payments, write-offs and recoveries are looked up by the sale, so before invoicing there is
  // nothing to look for.
  if (!p->saleId) return out;
  ProjectsService projects(db);
  for (const auto& r : projects.paymentsFor(*p->saleId)) {
    out["payments"].push_back({{"id", r.id},
                               {"receiptNo", r.receiptNo ? json(*r.receiptNo) : json(nullptr)},
                               {"date", r.date},
                               {"amountMinor", r.amountMinor},
                               {"method", r.method},
                               {"reference", prjOrNull(r.reference)},
                               {"memo", prjOrNull(r.memo)},
                               {"staffName", prjOrNull(r.createdByName)}});
  }
  // Undone write-offs can be told apart by undoneOn, which is null while the write-off stands.
  for (const auto& b : projects.badDebtsFor(*p->saleId)) {
    out["badDebts"].push_back({{"id", b.id},
                               {"saleId", b.saleId},
                               {"customerId", prjOrNull(b.customerId)},
                               {"writtenOffOn", b.writtenOffOn},
                               {"currency", b.currency},
                               {"amountMinor", b.amountMinor},
                               {"vatReliefMinor", b.vatReliefMinor},
                               {"reliefClaimedOn", prjOrNull(b.reliefClaimedOn)},
                               {"reliefEntryId", prjOrNull(b.reliefEntryId)},
                               {"reason", b.reason},
                               {"entryId", prjOrNull(b.entryId)},
                               {"approvedByName", prjOrNull(b.approvedByName)},
                               {"undoneOn", prjOrNull(b.undoneOn)},
                               {"undoReason", prjOrNull(b.undoReason)},
                               {"undoEntryId", prjOrNull(b.undoEntryId)}});
  }
  // Each recovery names the write-off it belongs to in badDebtId, so the screen can set it beside
  // the matching entry in badDebts.
  for (const auto& v : projects.recoveriesFor(*p->saleId)) {
    out["recoveries"].push_back({{"id", v.id},
                                 {"badDebtId", v.badDebtId},
                                 {"saleId", v.saleId},
                                 {"customerId", prjOrNull(v.customerId)},
                                 {"receivedOn", v.receivedOn},
                                 {"currency", v.currency},
                                 {"amountMinor", v.amountMinor},
                                 {"outputTaxMinor", v.outputTaxMinor},
                                 {"method", v.method},
                                 {"reference", prjOrNull(v.reference)}});
  }
  return out;
}

}  // namespace kestro::contracting
