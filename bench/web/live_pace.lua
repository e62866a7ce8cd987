-- wrk script for the live-status load figure: each connection asks again 90 ms after its answer,
-- so 50 connections make a little over 500 requests per second.
--   web_bench --serve 19556 &
--   wrk -t2 -c50 -d30s -s bench/web/live_pace.lua --latency http://127.0.0.1:19556/api/live
function delay() return 90 end
