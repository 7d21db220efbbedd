/*
 * Describes the live state of one extraction line and the query that pages through its batch
 * history. EdgeStatusResponse puts the gate flags, the row counts, the unresolved batches and one
 * page of history into a single answer. BatchPageQuery selects that page and affects only recent
 * and recentOffset, so the counts and the outstanding list do not depend on it.
 */
#include "api/dto/ledger.hpp"

namespace quorvex::api::dto {

// Three counts nest: leasedRows lies within pulledOutstandingRows, which lies within pendingTotal.
// With 100 pending rows and two separate unresolved batches of 10, one of them expired, they read
// 10, 20 and 100, and 90 rows can still be pulled. Covered rows are outside all three. A batch in
// outstanding can also show up in recent, which takes any status, so the two lists must not be
// added up.
Schema EdgeStatusResponse::compose() {
  return RecordSchema()
      .required("derivationId", Schema::ref("DerivationId"))
      .required("name", Schema::string())
      .required("version", Schema::integer().format("int32").minimum(0))
      .required("halted", Schema::boolean().description(
                              "ADR 0059 v4 决策 5 — true when the edge is halted (submit gated "
                              "until\n`derive resume`; the clockwork executor skips it)."))
      .optional("haltReason", Schema::string().or_null().description(
                                  "Halt cause when `halted` (null otherwise)."))
      .required("disabled", Schema::boolean().description(
                                "WP2 — a person stopped this line (pull and submit both refused)."))
      .optional("disabledReason", Schema::string().or_null())
      .required("draft",
                Schema::boolean().description(
                    "委托+批改 — the line is a draft awaiting signoff (pull and submit both\n"
                    "refused, and `next` says so instead of pointing at `tasks pull`)."))
      .required("ruleLayerLocked",
                Schema::boolean().description(
                    "WP6 — rule-layer gates. Flags only; the evidence behind a pending\n"
                    "change is human-side (`/review`)."))
      .required("pendingChange", Schema::boolean())
      .required("pendingTotal", Schema::integer().minimum(0).description(
                                    "Source rows not yet covered by this recipe version."))
      .required("pulledOutstandingRows",
                Schema::integer().minimum(0).description(
                    "Of the pending rows, how many sit in batches pulled but unresolved —\n"
                    "**including batches whose lease has already expired**. This is the\n"
                    "orphan-hunting figure: an expired batch is still unresolved."))
      .required(
          "leasedRows",
          Schema::integer().minimum(0).description(
              "Of the pending rows, how many are held by a lease that is still live —\n"
              "exactly the set `pull` refuses to hand out. Once a lease expires its\n"
              "rows drop out of here and become claimable again, so this is the figure\n"
              "a \"who is working on what\" view must use; [`Self::pulled_outstanding_rows`]\n"
              "would keep counting them as in-progress forever."))
      .required("coveredTotal", Schema::integer().minimum(0).description(
                                    "Source rows accepted under this version."))
      .required("outstanding",
                Schema::array(Schema::ref("BatchSummary"))
                    .description("Pulled-but-unresolved batches, oldest first (likeliest orphan "
                                 "on top)."))
      .required("recent", Schema::array(Schema::ref("BatchSummary"))
                              .description("One page of batches (any status), newest first — "
                                           "see\n[`BatchPageQuery`]."))
      .required("leaseTtlMinutes",
                Schema::integer().format("int64").description(
                    "How long a pull holds its rows before they become re-pullable\n"
                    "(`PULL_LEASE_TTL_MINUTES`). On the wire because the run view counts\n"
                    "the lease down live — a client that hardcoded 30 would keep showing a\n"
                    "confident countdown after the server's constant changed."))
      .required("recentTotal",
                Schema::integer().minimum(0).description(
                    "Total batches on this edge, so a client can page `recent` without\n"
                    "probing for the end."))
      .required("recentOffset",
                Schema::integer().minimum(0).description("The page window that produced `recent`."))
      .optional("next", Schema::string().or_null())
      .build(
          "`derive status` — the edge-state view (ADR 0058 §4): live counts from\n"
          "the source of truth, never a materialized queue.");
}

// The offset counts from the newest batch: a limit of 50 with an offset of 100 skips the 100
// newest and returns the 101st to the 150th. With 120 batches in total that page holds 20, and
// recentTotal tells the client that it is the last. A batch created between two requests moves the
// older ones down by one, so the last batch of one page can appear again at the top of the next.
// The default and the maximum are given in the descriptions only.
Schema BatchPageQuery::compose() {
  return RecordSchema()
      .optional("batchLimit", Schema::integer().or_null().minimum(0).description(
                                  "Batches per page (default 50, max 500)."))
      .optional("batchOffset", Schema::integer().or_null().minimum(0).description(
                                   "How many batches to skip, newest-first (default 0)."))
      .build(
          "Query for `derive status` — pages the batch history so the run view can\n"
          "walk back through every batch instead of seeing a truncated tail.\n"
          "\n"
          "Only the history pages. `outstanding` (who is holding rows right now) is\n"
          "always returned whole: it is bounded by concurrency, not by history, and a\n"
          "paged view of it would hide orphans.");
}

}  // namespace quorvex::api::dto
