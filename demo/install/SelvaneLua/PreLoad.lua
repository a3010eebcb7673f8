-- Runs first, once every component of the start has been initialised.
Demo = {}

function Demo.say(...)
  release_print(table.concat({...}, " "))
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
