// The projects' store actions: the list and one project's detail, starting a project from an
// estimate, its details and status, invoicing it through the till's one checkout
// (actions_projects.cpp), and the money on an invoice issued on account after it
// (actions_projects_money.cpp). Each is a function of the store and its positional arguments;
// the contracting module gives each with its rule and audit entry. A refusal the page expects
// answers {ok: false, error} and writes nothing.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/store.h"

namespace kestro::contracting {

// listProjects() → the business's projects as rows, newest first.
nlohmann::json listProjects(state::Store& store, const nlohmann::json& arguments);
// projectDetail(project id) → its detail (project_work.h), or null.
nlohmann::json projectDetail(state::Store& store, const nlohmann::json& arguments);
// startProject({estimateId?, name?, customerId?, depositBp, leadTime?, dueOn?, notes?}) →
// {ok, id, number}.
nlohmann::json startProject(state::Store& store, const nlohmann::json& arguments);
// saveProject(project as opened, with its version) → {ok}.
nlohmann::json saveProject(state::Store& store, const nlohmann::json& arguments);
// setProjectStatus(project id, status, reason?) → {ok, status}.
nlohmann::json setProjectStatus(state::Store& store, const nlohmann::json& arguments);
// invoiceProject(project id, tenders) → {ok, sale, openedAccountFor?}.
nlohmann::json invoiceProject(state::Store& store, const nlohmann::json& arguments);

// recordInvoicePayment({saleId, date, amountMinor, method, reference?, memo?}) → {ok, receiptId,
// receiptNo, balanceMinor}.
nlohmann::json recordInvoicePayment(state::Store& store, const nlohmann::json& arguments);
// writeOffInvoice({saleId, date, reason, claimVatRelief, approverPin, returnFurnished}) →
// {ok, amountMinor, vatReliefMinor}.
nlohmann::json writeOffInvoice(state::Store& store, const nlohmann::json& arguments);
// claimBadDebtRelief({badDebtId, date, returnFurnished}) → {ok, vatReliefMinor}.
nlohmann::json claimBadDebtRelief(state::Store& store, const nlohmann::json& arguments);
// recoverBadDebt({badDebtId, date, amountMinor, method, reference?}) → {ok, outputTaxMinor}.
nlohmann::json recoverBadDebt(state::Store& store, const nlohmann::json& arguments);
// undoWriteOff({badDebtId, date, reason}) → {ok}.
nlohmann::json undoWriteOff(state::Store& store, const nlohmann::json& arguments);

}  // namespace kestro::contracting
