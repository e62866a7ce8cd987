/*
 * Adapts a store class to the virtual FlightStore interface through a template, so the store need
 * not derive from that interface. Arguments and results, errors included, pass through unchanged,
 * and nothing is cached or locked here. Paged export, the generation number and the damage text
 * are optional in the store: each is detected at compile time and has a fallback.
 */
#pragma once
// Connects the pages to the logbook store: forwards the FlightStore reads to any store with the
// same operations (the SQLite logbook in the connector, a seeded one in the tests).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web/access.h"

namespace vorna::web {

template <typename Store>
class StoreFlights final : public FlightStore {
 public:
  // The adapter shares ownership of the store. The pointer must not be null, since the methods
  // dereference it without a check.
  explicit StoreFlights(std::shared_ptr<Store> store) : store_(std::move(store)) {}
  Result<std::vector<logbook::Entry>> List(int limit, int offset) override { return store_->List(limit, offset); }
  Result<std::vector<logbook::Entry>> ListSummaries(int limit, int offset) override {
    return store_->ListSummaries(limit, offset);
  }
  Result<std::vector<logbook::Route>> ListRoutes(int limit) override { return store_->ListRoutes(limit); }
  Result<void> EachRoute(int limit, const logbook::RouteVisitor& visit) override {
    return store_->EachRoute(limit, visit);
  }
  Result<logbook::Entry> GetByID(const std::string& id) override { return store_->GetByID(id); }
  Result<std::int64_t> Count() override { return store_->Count(); }
  Result<logbook::Entry> Totals() override { return store_->Totals(); }
  Result<void> MarkDeleted(const std::string& id) override { return store_->MarkDeleted(id); }
  Result<std::vector<logbook::Entry>> Browse(const logbook::FlightQuery& q) override { return store_->Browse(q); }
  Result<logbook::LogTotals> TotalsOf(const logbook::FlightFilter& f) override { return store_->TotalsOf(f); }
  Result<std::vector<logbook::GroupTotals>> TotalsBy(const logbook::FlightFilter& f, logbook::Grouping by) override {
    return store_->TotalsBy(f, by);
  }
  Result<void> UpdateFlight(const std::string& id, const logbook::FlightEdit& edit) override {
    return store_->UpdateFlight(id, edit);
  }
  Result<void> RestoreDeleted(const std::string& id) override { return store_->RestoreDeleted(id); }
  Result<std::vector<logbook::Entry>> ExportPage(const logbook::FlightFilter& f, const ExportCursor& after, int limit,
                                                 bool detailed) override {
    // Tests only whether this exact call compiles, with the cursor split into date and id. A store
    // whose ExportPage has an incompatible signature takes the fallback without any compile error.
    if constexpr (requires { store_->ExportPage(f, after.date, after.id, limit, detailed); }) {
      return store_->ExportPage(f, after.date, after.id, limit, detailed);
    } else {
      // The qualified name runs the base class's version; an unqualified call would come back to
      // this override and recurse without end.
      return FlightStore::ExportPage(f, after, limit, detailed);
    }
  }
  Result<std::vector<logbook::LandingRow>> Landings(const logbook::LandingFilter& f) override {
    return store_->Landings(f);
  }
  Result<logbook::LandingChoices> LandingFilterChoices() override { return store_->LandingFilterChoices(); }
  std::optional<std::uint64_t> Generation() override {
    // No value means the store offers no generation number, which callers must keep apart from a
    // generation of 0.
    if constexpr (requires { store_->Generation(); }) return store_->Generation();
    return std::nullopt;
  }
  std::string Damage() override {
    // A store without a Damage operation reports an empty text, the same as one whose own Damage
    // returns an empty string.
    if constexpr (requires { store_->Damage(); }) return store_->Damage();
    return {};
  }

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace vorna::web
