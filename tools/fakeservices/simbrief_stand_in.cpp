/*
 * Answers flight-plan fetches from a queue of raw replies or, when that is empty, from the plans
 * stored by pilot. The constructor registers the handler on the inner HTTP server before Start
 * adds its catch-all. Each request is recorded first, then its answer is chosen and copied under
 * mu_, and it is sent after the lock is released. Tests can therefore change plans, queue replies
 * and read calls while the server runs.
 */
#include "simbrief_stand_in.h"

#include <httplib.h>

#include <thread>

namespace vorna::fakeservices {

SimBriefStandIn::SimBriefStandIn() {
  http_.server().Get("/api/xml.fetcher.php", [this](const httplib::Request& req, httplib::Response& res) {
    std::string query;
    // Rebuilt from the parsed parameters, so escapes are decoded and the order is that of the
    // parameter container, which may differ from the order sent.
    for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
    std::optional<Reply> queued;
    std::string plan;
    bool known = false;
    {
      std::lock_guard lock(mu_);
      calls_.push_back(SimBriefCall{query, std::chrono::steady_clock::now()});
      // A queued reply wins over any plan and is used up by one request. With a 503 queued for a
      // pilot who has a plan, the first fetch gets the 503 and the second gets the plan.
      if (!queued_.empty()) {
        queued = std::move(queued_.front());
        queued_.pop_front();
      } else {
        // userid takes precedence when both names are sent. With neither, the lookup uses an empty
        // text.
        const std::string pilot = req.has_param("userid") ? req.get_param_value("userid")
                                                          : req.get_param_value("username");
        auto it = plans_.find(pilot);
        // A stored plan is given out only with json=1; without it, even a known pilot gets the
        // unknown-user answer.
        known = it != plans_.end() && req.get_param_value("json") == "1";
        if (known) plan = it->second;
      }
    }
    // Handled outside the lock, so a slow reply does not hold up other requests or the test's own
    // calls.
    if (queued) {
      if (queued->delay.count() > 0) std::this_thread::sleep_for(queued->delay);
      res.status = queued->status;
      res.set_content(queued->body, queued->contentType);
      return;
    }
    if (!known) {
      // The HTTP status is left at success, so a client has to read fetch.status to notice the
      // failure.
      res.set_content(
          "{\"fetch\":{\"userid\":{},\"static_id\":{},\"status\":\"Error: Unknown UserID\",\"time\":\"0.01\"}}",
          "application/json");
      return;
    }
    res.set_content(plan, "application/json");
  });
}

SimBriefStandIn::~SimBriefStandIn() { Stop(); }

Result<void> SimBriefStandIn::Start(const std::string& host, int port) { return http_.Start(host, port); }
void SimBriefStandIn::Stop() { http_.Stop(); }

void SimBriefStandIn::SetPlan(const std::string& pilot, std::string planJSON) {
  std::lock_guard lock(mu_);
  // Replaces an earlier plan for the same pilot; a request that has already copied the old one
  // still sends it.
  plans_[pilot] = std::move(planJSON);
}

void SimBriefStandIn::QueueReply(Reply reply) {
  std::lock_guard lock(mu_);
  queued_.push_back(std::move(reply));
}

std::vector<SimBriefCall> SimBriefStandIn::Calls() const {
  // Returns a copy, so the caller can go through it while new requests are being recorded.
  std::lock_guard lock(mu_);
  return calls_;
}

// Only the two ICAO codes vary; route, runways, navlog and times are fixed. The codes are inserted
// without JSON escaping, so they must not contain quotes or backslashes. Keep the figures
// consistent when editing: est_zfw 61234 plus plan_ramp 9078 minus taxi 200 gives est_tow 70112,
// and taking off enroute_burn 6062 gives est_ldw 64050. Likewise sched_in minus sched_out is 7260,
// the est_block value.
std::string SimBriefStandIn::SamplePlan(const std::string& origin, const std::string& destination) {
  // Shapes as SimBrief sends them: most numbers as texts, some as JSON numbers, empty objects for
  // missing values, keys the connector does not read.
  return R"({
  "fetch": {"userid": "123456", "static_id": {}, "status": "Success", "time": "0.0421"},
  "params": {"request_id": "151234567", "user_id": "123456", "time_generated": "1718000000", "units": "kgs"},
  "general": {"release": "1", "icao_airline": "BAW", "flight_number": "123", "is_etops": "0", "costindex": 35,
              "initial_altitude": "35000", "stepclimb_string": "EGLL/0350", "cruise_mach": 0.78, "cruise_tas": "451",
              "gc_distance": "671", "route": "MAXIT1F MAXIT DCT MOPAT UN160 LERGA UN866 BELEN UN725 DELOG DELOG1E",
              "sid_ident": "MAXIT1F", "star_ident": {}, "approach_ident": "ILS32R"},
  "origin": {"icao_code": ")" +
         origin + R"(", "iata_code": "LHR", "plan_rwy": "27R", "pos_lat": "51.4775"},
  "destination": {"icao_code": ")" +
         destination + R"(", "plan_rwy": "32R"},
  "alternate": {"icao_code": "LEZG", "plan_rwy": {}},
  "aircraft": {"icaocode": "A320", "name": "A320-200", "reg": "G-EUUA"},
  "weights": {"est_zfw": "61234", "est_tow": 70112, "est_ldw": "64050", "payload": "13450", "max_tow": "78000"},
  "fuel": {"plan_ramp": "9078", "enroute_burn": "6062", "reserve": "1450", "alternate_burn": "1102",
           "contingency": 303, "taxi": "200"},
  "times": {"est_block": "7260", "est_time_enroute": "6300", "sched_out": "1718010000", "sched_in": "1718017260",
            "est_out": "1718010000", "est_in": "1718017260", "taxi_out": "900", "taxi_in": "420"},
  "weather": {"orig_metar": "EGLL 101150Z 27012KT 9999 FEW035 18/09 Q1017", "dest_metar": {}},
  "navlog": {"fix": [
    {"ident": "MAXIT", "name": "MAXIT", "type": "wpt", "pos_lat": "51.3083", "pos_long": "-1.2167", "via_airway": "MAXIT1F",
     "altitude_feet": "12000", "wind_dir": "260", "wind_spd": "25", "oat": "-9"},
    {"ident": "TOC", "name": "TOP OF CLIMB", "type": "ltlg", "pos_lat": "49.9", "pos_long": "-1.5", "via_airway": "UN160",
     "altitude_feet": "35000", "wind_dir": "270", "wind_spd": "45", "oat": "-54"},
    {"ident": "LERGA", "name": "LERGA", "type": "wpt", "pos_lat": 46.5, "pos_long": "-0.7", "via_airway": "UN160",
     "altitude_feet": 35000, "wind_dir": "275", "wind_spd": "50", "oat": "-55"},
    {"ident": "TOD", "name": "TOP OF DESCENT", "type": "ltlg", "pos_lat": "41.1", "pos_long": "-3.4", "via_airway": "UN725",
     "altitude_feet": "35000", "wind_dir": {}, "wind_spd": {}, "oat": {}},
    {"ident": "DELOG", "name": "DELOG", "type": "wpt", "pos_lat": "40.7", "pos_long": "-3.5", "via_airway": "DELOG1E",
     "altitude_feet": "9000", "wind_dir": "240", "wind_spd": "12", "oat": "2"}
  ]}
})";
}

}  // namespace vorna::fakeservices
