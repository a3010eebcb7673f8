-- The demo's entry script: reads the settings, then walks through the login
-- scene (status, content sync, guest login) and the lobby scene (game room,
-- service, prizes, live stream), and logs out.
local say = Demo.say

Selvane.GetDebugComp():SetExceptionRcvFunc(function(text, kind)
  say('error reported:', text)
end)

local environment = Selvane.GetEnvironment()
local setting = environment:GetSetting()
say('environment tag:', environment:GetEnvironmentTag(), '- game name setting:', setting:GetTagData('initGameName'))
say('login server from the settings:', setting:GetTagData('loginIP') .. ':' .. setting:GetTagData('loginPort'))

local device = Selvane.GetDeviceUtiliy()
say('client', device:GetVersion(), '(' .. device:GetPackageName() .. ') on', device:IsWindows() and 'Windows' or 'another platform',
  '- content folder:', device:GetCurrentVersionFolder())

local files = Selvane.GetFileMgr()
files:SaveGameData('DEMO_RUNS', tostring((tonumber(files:LoadGameData('DEMO_RUNS')) or 0) + 1))
say('runs of the demo in this installation:', files:LoadGameData('DEMO_RUNS'))

-- Scene 2 is the login scene: changing to it ends the session.
Demo.LOGIN, Demo.LOBBY = 2, 3
local sceneNames = { [Demo.LOGIN] = 'login', [Demo.LOBBY] = 'lobby' }
local stateNames = {
  [3] = 'idle', [4] = 'stopping the old modules', [5] = 'releasing components', [6] = 'switching the engine scene',
  [7] = 'scene entered', [8] = 'adding components', [9] = 'starting modules', [10] = 'notifying', [11] = 'entering',
}

local core = Selvane.GetCore()
core:AddSceneModules(Demo.LOGIN, {}, {10})
-- The lobby plays in a game room (13) with the robot player (200), and uses
-- the prize (15) and service (16) components.
core:AddSceneModules(Demo.LOBBY, {13, 15, 16, 200}, {20})
function Demo.ChangeScene(id, param) core:ChangeScene(id, param) end
-- The later states of a change report no target: the last one named is meant.
local changingTo
core:ListenChangeSceneState({
  OnChangeSceneStateUpdated = function(target, state)
    if target ~= 0 then changingTo = sceneNames[target] or tostring(target) end
    if state == 4 or state == 6 or state == 11 or state == 3 then
      say('scene ' .. tostring(changingTo) .. ':', stateNames[state])
    end
  end,
})

-- The login module is plain; the lobby lives in an enciphered script.
local modules = {
  [10] = require('SelvaneLua.Login'),
  [20] = require('SelvaneLua.Lobby'),
}

Selvane.GetModuleMgr():RegisterCallback({
  StartModule = function(self, id, param) say('module', id, 'started') end,
  EnterModule = function(self, id, param)
    if modules[id] then modules[id].Enter(param) end
  end,
  IsReadyToStop = function(self, id) return {true} end,
  StopModule = function(self, id) say('module', id, 'stopped') end,
  NotifyOnBaseConnected = function(self)
    say('modules told: the base server is connected')
  end,
  NotifyOnBaseDisConnected = function(self, reason)
    say('modules told: the base server is disconnected (reason ' .. tostring(reason) .. ')')
  end,
})

core:ChangeScene(Demo.LOGIN, 'start')
