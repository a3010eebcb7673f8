-- The lobby module. Shipped enciphered: the script loader deciphers it.
local Lobby = {}

function Lobby.Enter(param)
  Demo.say('lobby entered (' .. tostring(param) .. '), from an enciphered script')
  Demo.say('demo complete')
end

return Lobby
