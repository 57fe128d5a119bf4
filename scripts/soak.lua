-- wrk script of scripts/soak.sh: the connections take the requests of the
-- list given after "--" (lines "METHOD PATH [BODY]") in turn; every reply
-- must be a 200 with a body.
local list = {}
local next_index = 0
local threads = {}
bad = 0

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  for line in io.lines(args[1]) do
    local method, path, body = line:match("^(%S+) (%S+) ?(.*)$")
    local headers = {}
    if body == "" then
      body = nil
    else
      headers["Content-Type"] = "application/json"
    end
    table.insert(list, wrk.format(method, path, headers, body))
  end
  -- Threads start at different places in the list.
  next_index = math.random(#list)
end

function request()
  next_index = next_index % #list + 1
  return list[next_index]
end

function response(status, headers, body)
  if status ~= 200 or #body == 0 then
    bad = bad + 1
  end
end

function done(summary, latency, requests)
  local total = 0
  for _, thread in ipairs(threads) do
    total = total + thread:get("bad")
  end
  io.write(string.format("bad replies: %d\n", total))
end
