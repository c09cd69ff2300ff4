// The built-in completion tables: common commands with short descriptions, sub-commands and
// flags of well-known tools, and ready-made snippets. Placeholders in braces are typed as
// they stand.

export type Row = readonly [text: string, desc: string];

/** Common commands, by category. */
export const COMMANDS: readonly Row[] = [
  // 文件
  ['ls', '列出目录内容'], ['cd', '切换目录'], ['pwd', '显示当前目录'], ['cp', '复制文件或目录'],
  ['mv', '移动或重命名'], ['rm', '删除文件或目录'], ['mkdir', '创建目录'], ['rmdir', '删除空目录'],
  ['touch', '创建文件或更新时间'], ['ln', '创建链接'], ['stat', '查看文件详细属性'], ['file', '识别文件类型'],
  ['tree', '树状显示目录'], ['find', '按名称/时间/大小查找文件'], ['locate', '按索引快速查找文件'],
  ['basename', '取路径中的文件名'], ['dirname', '取路径中的目录部分'], ['realpath', '解析绝对路径'],
  ['du', '统计目录占用'], ['df', '查看磁盘空间'], ['mount', '挂载文件系统'], ['umount', '卸载文件系统'],
  ['lsblk', '列出块设备'], ['rsync', '增量同步文件'],
  // 文本
  ['cat', '输出文件内容'], ['less', '分页查看（可回翻）'], ['more', '分页查看'], ['head', '查看开头几行'],
  ['tail', '查看结尾或跟踪日志'], ['grep', '按模式搜索文本'], ['sed', '流编辑器，替换与筛选'],
  ['awk', '按列处理文本'], ['cut', '按列截取'], ['sort', '排序'], ['uniq', '去除相邻重复行'],
  ['wc', '统计行数/字数'], ['tr', '替换或删除字符'], ['tee', '输出同时写入文件'], ['diff', '比较文件差异'],
  ['jq', '命令行处理 JSON'], ['xargs', '把输入转成命令参数'], ['nl', '带行号输出'], ['column', '按列对齐输出'],
  // 权限
  ['chmod', '修改权限'], ['chown', '修改属主'], ['chgrp', '修改属组'], ['umask', '默认权限掩码'],
  ['sudo', '以其他用户身份执行'], ['su', '切换用户'], ['passwd', '修改密码'], ['useradd', '添加用户'],
  ['usermod', '修改用户'], ['userdel', '删除用户'], ['groupadd', '添加用户组'],
  // 进程
  ['ps', '查看进程'], ['top', '实时进程监控'], ['htop', '交互式进程监控'], ['kill', '向进程发信号'],
  ['killall', '按名称结束进程'], ['pkill', '按模式结束进程'], ['pgrep', '按模式查找进程'],
  ['nohup', '退出后继续运行'], ['jobs', '查看后台任务'], ['nice', '以指定优先级运行'],
  ['renice', '调整进程优先级'], ['strace', '跟踪系统调用'], ['lsof', '列出进程打开的文件'],
  ['timeout', '限时运行命令'],
  // 网络
  ['ping', '测试连通性'], ['curl', '发送 HTTP 请求'], ['wget', '下载文件'], ['ssh', '远程登录'],
  ['scp', '远程复制文件'], ['sftp', '交互式文件传输'], ['nc', 'netcat，端口探测与转发'],
  ['telnet', '测试端口连通'], ['ss', '查看套接字与端口'], ['netstat', '网络连接统计'],
  ['ip', '查看与配置网络'], ['dig', 'DNS 查询'], ['nslookup', '域名解析查询'],
  ['traceroute', '跟踪路由'], ['tcpdump', '抓包'], ['iptables', '防火墙规则'],
  ['firewall-cmd', 'firewalld 管理'], ['hostname', '查看或设置主机名'],
  // 系统
  ['uname', '系统与内核信息'], ['uptime', '运行时间与负载'], ['whoami', '当前用户名'],
  ['id', '用户与组 ID'], ['date', '显示或设置时间'], ['hostnamectl', '主机名与系统信息'],
  ['timedatectl', '时区与时间同步'], ['lscpu', 'CPU 信息'], ['dmesg', '内核日志'],
  ['free', '内存使用'], ['vmstat', '虚拟内存统计'], ['iostat', '磁盘 IO 统计'],
  ['env', '查看环境变量'], ['export', '设置环境变量'], ['history', '命令历史'], ['clear', '清屏'],
  ['exit', '退出当前 shell'], ['which', '查找命令位置'], ['man', '查看手册'],
  ['watch', '周期性执行命令'], ['tmux', '终端复用，断连不丢现场'], ['screen', '终端复用'],
  ['vim', '文本编辑器'], ['nano', '简易文本编辑器'], ['alias', '设置命令别名'],
  ['source', '在当前 shell 执行脚本'],
  // 包管理
  ['apt', 'Debian/Ubuntu 包管理'], ['dnf', 'Fedora/RHEL 包管理'], ['yum', 'CentOS/RHEL 包管理'],
  ['pacman', 'Arch 包管理'], ['rpm', 'RPM 包工具'], ['dpkg', 'Debian 包工具'],
  ['pip', 'Python 包管理'], ['npm', 'Node.js 包管理'], ['cargo', 'Rust 构建与包管理'],
  ['go', 'Go 工具链'],
  // 服务
  ['systemctl', 'systemd 服务控制'], ['service', '服务启停'], ['journalctl', '查看 systemd 日志'],
  ['crontab', '定时任务'],
  // 容器
  ['docker', '容器管理'], ['docker-compose', '容器编排'], ['podman', '无守护进程的容器'],
  ['kubectl', 'Kubernetes 命令行'], ['helm', 'Kubernetes 包管理'], ['nerdctl', 'containerd 命令行'],
  // Git
  ['git', '版本控制'], ['gh', 'GitHub 命令行'],
  // 归档
  ['tar', '打包与解包'], ['gzip', 'gzip 压缩'], ['unzip', '解压 zip'], ['zip', 'zip 压缩'],
  ['xz', 'xz 压缩'], ['zstd', 'zstd 压缩'], ['7z', '7-Zip 压缩'],
];

/** Sub-commands of tools, in the order they are offered. */
export const SUBCOMMANDS: Readonly<Record<string, readonly Row[]>> = {
  git: [
    ['status', '工作区状态'], ['add -A', '暂存全部改动'], ['commit -m ""', '提交'],
    ['commit --amend --no-edit', '修补上一次提交'], ['push', '推送到远端'], ['push -u origin HEAD', '首推并建立跟踪'],
    ['pull --rebase', '拉取并变基'], ['fetch --all --prune', '拉取全部分支并清理'], ['checkout -b', '新建并切换分支'],
    ['switch -', '切回上一个分支'], ['branch -vv', '分支及跟踪关系'], ['log --oneline -20', '最近 20 条提交'],
    ['log -p -3', '最近 3 条提交的差异'], ['diff --stat', '改动统计'], ['diff HEAD~1', '与上一个提交比较'],
    ['stash', '暂存当前改动'], ['stash pop', '恢复暂存的改动'], ['reset --soft HEAD~1', '撤销提交保留改动'],
    ['restore', '丢弃工作区改动'], ['rebase -i HEAD~3', '交互式变基'], ['cherry-pick', '拣选提交'],
    ['remote -v', '查看远端地址'], ['tag -l', '列出标签'], ['clone', '克隆仓库'],
  ],
  docker: [
    ['ps', '运行中的容器'], ['ps -a', '全部容器'], ['ps -a --format', '自定义输出列'], ['images', '本地镜像'],
    ['run -it --rm', '起临时交互容器'], ['run -d --name', '后台常驻容器'], ['exec -it', '进入容器 shell'],
    ['logs -f --tail 200', '跟踪日志'], ['inspect', '查看容器详情'], ['stats', '实时资源占用'], ['stop', '停止容器'],
    ['rm -f', '强制删除容器'], ['rmi', '删除镜像'], ['build -t', '构建镜像'], ['pull', '拉取镜像'],
    ['compose up -d', '后台启动编排'], ['compose down', '停止并清理编排'], ['compose logs -f', '跟踪编排日志'],
    ['network ls', '网络列表'], ['volume ls', '数据卷列表'], ['system prune -af', '清理无用资源'],
  ],
  'docker-compose': [
    ['up -d', '后台启动'], ['down', '停止并移除'], ['ps', '服务状态'], ['logs -f', '跟踪日志'],
    ['restart', '重启服务'], ['pull', '拉取镜像'],
  ],
  kubectl: [
    ['get pods -o wide', 'Pod 列表'], ['get all -n', '指定命名空间的全部资源'], ['get svc', '服务列表'],
    ['get nodes', '节点列表'], ['get events --sort-by=.lastTimestamp', '按时间排序的事件'],
    ['describe pod', 'Pod 详情与事件'], ['logs -f --tail=200', '跟踪 Pod 日志'], ['exec -it -- /bin/sh', '进入 Pod'],
    ['apply -f', '应用清单'], ['delete pod', '删除 Pod'], ['rollout restart deploy', '滚动重启'],
    ['top pod', 'Pod 资源占用'], ['config use-context', '切换上下文'],
  ],
  systemctl: [
    ['status', '服务状态'], ['start', '启动'], ['stop', '停止'], ['restart', '重启'], ['reload', '重载配置'],
    ['enable --now', '开机自启并立即启动'], ['disable --now', '取消自启并停止'], ['daemon-reload', '重载 unit 文件'],
    ['list-units --type=service --state=running', '运行中的服务'], ['list-unit-files --state=enabled', '已启用服务'],
  ],
  journalctl: [
    ['-u {unit} -f', '跟踪某服务日志'], ['-u {unit} --since today', '今天的服务日志'],
    ['-p err --since -1h', '最近一小时错误'], ['-xe', '最近日志并展开说明'], ['--disk-usage', '日志占用的磁盘空间'],
  ],
  ssh: [
    ['-i', '指定私钥'], ['-p', '指定端口'], ['-L', '本地端口转发'], ['-R', '远程端口转发'],
    ['-D', '动态 SOCKS 代理'], ['-N -f', '只建隧道不执行命令'],
  ],
  tar: [['-czf', '打包为 gzip'], ['-xzf', '解压 gzip 包'], ['-tzf', '查看包内文件'], ['-xzvf', '解压并显示过程']],
  find: [
    ['. -name "*.log"', '按名字查找'], ['. -type f -size +100M', '查找大文件'], ['. -mtime -1', '最近一天修改过'],
    ['. -type f -exec ls -lh {} \\;', '查找并列出详情'],
  ],
  grep: [
    ['-rn', '递归并显示行号'], ['-i', '忽略大小写'], ['-v', '反向匹配'], ['-E', '扩展正则'],
    ['-A 3', '显示后 3 行'], ['-B 3', '显示前 3 行'],
  ],
};

/** Flags (and a few plain arguments) of tools. */
export const FLAGS: Readonly<Record<string, readonly Row[]>> = {
  ls: [['-l', '长格式'], ['-a', '含隐藏文件'], ['-h', '人类可读大小'], ['-t', '按时间排序'], ['-R', '递归列出'], ['-lah', '三者组合，最常用']],
  grep: [['-r', '递归目录'], ['-n', '显示行号'], ['-i', '忽略大小写'], ['-v', '反向匹配'], ['-E', '扩展正则'], ['-c', '只输出计数']],
  tar: [['-czf', '打包并 gzip 压缩'], ['-xzf', '解压 gzip 包'], ['-tzf', '列出包内容'], ['-xzvf', '解压并显示过程']],
  ssh: [
    ['-p', '指定端口'], ['-i', '指定私钥'], ['-L', '本地端口转发'], ['-R', '远程端口转发'],
    ['-D', '动态 SOCKS 代理'], ['-N', '不执行远程命令'], ['-v', '调试输出'],
  ],
  rsync: [['-avz', '归档+详细+压缩'], ['-avzP', '带进度与续传'], ['--delete', '镜像删除目标多余文件'], ['-e', '指定远程 shell']],
  curl: [
    ['-I', '只看响应头'], ['-i', '含响应头输出'], ['-L', '跟随重定向'], ['-X', '指定方法'],
    ['-H', '添加请求头'], ['-d', '请求体'], ['-o', '写入文件'], ['-s', '静默模式'],
  ],
  systemctl: [
    ['status', '查看服务状态'], ['start', '启动服务'], ['stop', '停止服务'], ['restart', '重启服务'],
    ['enable', '开机自启'], ['disable', '取消开机自启'], ['list-units', '列出单元'],
  ],
  journalctl: [['-u', '指定服务'], ['-f', '实时跟踪'], ['-n', '最近 N 行'], ['--since', '起始时间'], ['-p', '按级别过滤']],
  docker: [
    ['ps', '查看运行中容器'], ['ps -a', '查看全部容器'], ['images', '查看镜像'], ['logs -f', '跟踪容器日志'],
    ['exec -it', '进入容器'], ['compose up -d', '后台启动编排'], ['stats', '资源占用'], ['-d', '后台运行'],
    ['-it', '交互式终端'], ['--rm', '退出后自动删除'], ['-p', '端口映射'], ['-v', '挂载卷'], ['--name', '指定容器名'],
  ],
  kubectl: [
    ['get pods', '查看 Pod'], ['get svc', '查看服务'], ['describe', '查看资源详情'], ['logs -f', '跟踪 Pod 日志'],
    ['exec -it', '进入容器'], ['apply -f', '应用清单'],
  ],
  find: [['-name', '按文件名'], ['-type', '按类型'], ['-mtime', '按修改时间'], ['-size', '按大小'], ['-delete', '删除匹配项（危险）']],
  ps: [['aux', '所有用户全部进程'], ['-ef', '全格式列出'], ['-eo', '自定义输出列']],
  tail: [['-f', '实时跟踪'], ['-n', '末尾 N 行'], ['-F', '跟踪并处理轮转']],
  du: [['-sh', '当前目录总大小'], ['-h', '人类可读'], ['--max-depth=1', '只看一层']],
  chmod: [['+x', '添加执行权限'], ['755', '目录常用权限'], ['644', '文件常用权限'], ['-R', '递归']],
};

/** Ready-made commands offered on a blank line: (description, command). */
export const SNIPPETS: readonly Row[] = [
  ['查看磁盘占用前 10', 'du -sh /* 2>/dev/null | sort -rh | head -10'],
  ['查看内存', 'free -h'],
  ['查看 TOP CPU 进程', 'ps aux --sort=-%cpu | head -10'],
  ['跟踪服务日志', 'journalctl -u {service} -f'],
  ['查看监听端口', 'ss -tlnp'],
  ['本机对外 IP', 'curl -s ifconfig.me'],
  ['递归搜索内容', 'grep -rn {keyword} .'],
  ['打包当前目录', 'tar -czf {name}.tar.gz .'],
  ['查看目录大小明细', 'du -h --max-depth=1 . | sort -rh'],
  ['查找大文件', 'find . -type f -size +100M -exec ls -lh {} \\;'],
];
