-- The lobby module of version 1.0.0. Shipped enciphered: the script loader
-- deciphers it. The demo's patch replaces it with version 1.1.0.
local Lobby = {}

function Lobby.Enter(param)
  Demo.say('lobby entered (' .. tostring(param) .. '), from the shipped lobby script 1.0.0 (enciphered)')
  Demo.say('logout: back to the login scene')
  Demo.ChangeScene(Demo.LOGIN, 'logout')
end

return Lobby
