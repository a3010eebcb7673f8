-- Runs first, once every component of the start has been initialised.
Demo = {}

function Demo.say(...)
  local parts = {}
  for i = 1, select('#', ...) do parts[i] = tostring((select(i, ...))) end
  release_print(table.concat(parts, ' '))
end

-- Calls the function once, after the seconds have passed.
function Demo.after(seconds, fn)
  local scheduler = cc.Director:getInstance():getScheduler()
  local entry
  entry = scheduler:scheduleScriptFunc(function()
    scheduler:unscheduleScriptEntry(entry)
    fn()
  end, seconds, false)
end

-- The first line of a file, or nil when it cannot be read.
function Demo.firstLine(path)
  local file = io.open(path)
  if not file then return nil end
  local line = file:read('*l')
  file:close()
  return line
end

-- The roads of the story that failed, in the order they failed.
local failedRoads = {}

-- A road of the story failed; the demo goes on where it can, and ends by naming it.
function Demo.failed(road)
  failedRoads[#failedRoads + 1] = road
end

-- Ends the game after this frame.
function Demo.finish()
  if #failedRoads == 0 then
    Demo.say('demo complete')
  else
    Demo.say('demo ended: the roads that failed: ' .. table.concat(failedRoads, ', '))
  end
  cc.Director:getInstance():endToLua()
end

local names = {
  [1] = 'TaskQueue', [2] = 'DeviceUtility', [3] = 'ResourceManager', [4] = 'Environment', [5] = 'NetComp',
  [6] = 'FileManager', [7] = 'LocaleMgr', [8] = 'SoundMgr', [9] = 'Counter', [10] = 'PatchMgr',
  [12] = 'GlobalFuncComp', [17] = 'SqliteComp', [18] = 'WebComp', [19] = 'DebugComp',
}
local compMgr = Selvane.GetCompMgr()
local ready = {}
for id = 1, 19 do
  if names[id] and compMgr:IsContain(id) then
    ready[#ready + 1] = id .. ' ' .. names[id]
  end
end
Demo.say('components initialised:', table.concat(ready, ', '))
