// The service registry: every service of the application built over one database handle.
//
// `createServices` builds a registry over the database or over a transaction's handle and does
// no database work. Each service keeps that handle as its only state, so a registry built on a
// transaction's handle runs every service inside that transaction; it must not outlive the
// transaction (its statements would fail with `TransactionFinished`). A registry holds one
// member a service that exists; services of parts not built yet have no key here.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "app/books/accounting_service.h"
#include "app/books/bank_rec.h"
#include "app/books/ledgers.h"
#include "app/contracting/estimates.h"
#include "app/contracting/projects_service.h"
#include "app/data/core_repository.h"
#include "app/data/database.h"
#include "app/fiscal/fiscal_service.h"
#include "app/fiscal/tax_service.h"
#include "app/payroll/payroll_service.h"
#include "app/payroll/returns.h"
#include "app/plant/jobs_service.h"
#include "app/stock/stock_layers.h"

namespace kestro::state {

struct Services {
  explicit Services(data::DbHandle& handle);
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  data::DbHandle& db;  // the handle every service below was built on
  data::CoreRepository repos;
  books::AccountingService accounting;
  books::BankRecService bankRec;  // bank statements, their matches and sign-offs
  books::LedgersService ledgers;  // customer and supplier ledgers, read from the documents
  // Stock at cost layers: the layer part of the books' service, kept as a service of its own.
  stock::StockLayerService stock;
  fiscal::FiscalService fiscal;
  // The reads behind the VAT return and the VAT schedules.
  fiscal::TaxService tax;
  plant::JobsService jobs;
  payroll::PayrollService payroll;
  payroll::ReturnsService returns;  // the PAYE and NSSA returns and their filing records
  contracting::EstimatesService estimates;  // quotations and their kept revisions
  contracting::ProjectsService projects;  // projects, receipts against their invoices, bad debts
};

// A registry over `handle` (the database or a transaction's handle). No database work.
std::unique_ptr<Services> createServices(data::DbHandle& handle);

// Runs fn(services) as one transaction on `db` (a savepoint when `db` is itself a transaction's
// handle), with a registry built on the transaction's handle, and answers fn's result. Anything
// fn throws rolls the whole of it back and reaches the caller unchanged.
template <class F>
auto inTransaction(data::DbHandle& db, F&& fn) -> std::invoke_result_t<F, Services&> {
  return db.transaction([&](data::DbHandle& tx) {
    Services services(tx);
    return fn(services);
  });
}

}  // namespace kestro::state
