[CONNECTION]
Name=Web 服务器
Host=10.0.0.5
Port=2222
Protocol=SSH
[CONNECTION:AUTHENTICATION]
UserName=root
Password=kP3x9==
UserKey=
