#include <gtest/gtest.h>

#include <thread>

#include "store/history.h"
#include "store/history_cases.h"
#include "test_dirs.h"

namespace pelko {
namespace {

using testing::slurp;
using testing::spit;

class HistoryTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::filesystem::path file = dir / "history.ndjson";

  std::unique_ptr<HistoryStore> load() { return HistoryStore::history_load(dir.path()); }

  static size_t count_lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }
};

TEST_F(HistoryTest, EntryJsonForm) {
  HistoryEntry e{"echo \"hi\"\t\\\n\x01 中", "root@h:22", 1700000000123, 4294967295u};
  const std::string line = history_entry_json(e);
  EXPECT_EQ(line, "{\"cmd\":\"echo \\\"hi\\\"\\t\\\\\\n\\u0001 中\",\"scope\":\"root@h:22\",\"at\":1700000000123,\"count\":4294967295}");
  auto back = history_entry_from_text(line);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, e);
  EXPECT_EQ(history_list_json({}), "[]");
  EXPECT_EQ(history_list_json({e, e}), "[" + line + "," + line + "]");
}

TEST_F(HistoryTest, LineReaderRules) {
  struct Case {
    const char* line;
    bool ok;
  };
  const Case cases[] = {
      {R"({"cmd":"ls","scope":"s","at":5})", true},
      {R"({"at":5,"scope":"s","cmd":"ls","count":3,"extra":[1]})", true},
      {R"(["ls","s",5])", true},
      {R"(["ls","s",5,2])", true},
      {R"(["ls","s",5,2,9])", false},
      {R"(["ls","s"])", false},
      {R"({"cmd":"ls","scope":"s"})", false},
      {R"({"cmd":"ls","scope":"s","at":-5})", false},
      {R"({"cmd":"ls","scope":"s","at":5.0})", false},
      {R"({"cmd":"ls","scope":"s","at":5e2})", false},
      {R"({"cmd":"ls","scope":"s","at":5,"count":4294967296})", true},
      {R"({"cmd":"ls","scope":"s","at":5,"count":18446744073709551615})", true},
      {R"(["ls","s",5,1099511627776])", true},
      {R"({"cmd":"ls","scope":"s","at":5,"count":-1})", false},
      {R"({"cmd":"ls","scope":"s","at":5,"count":2.5})", false},
      {R"({"cmd":"ls","scope":"s","at":5,"count":2,"host":{"name":"h","tags":[null,true,1.5,-3]}})", true},
      {R"({"cmd":"ls","cmd":"pwd","scope":"s","at":5})", false},
      {R"({"cmd":1,"scope":"s","at":5})", false},
      {R"({"cmd":"ls","scope":"s","at":5} x)", false},
      {R"({"cmd":"ls","scope":"s","at":5} )" "\t\r", true},
  };
  for (const auto& c : cases) EXPECT_EQ(history_entry_from_text(c.line).ok(), c.ok) << c.line;
  EXPECT_EQ(history_entry_from_text(R"(["ls","s",5])")->count, 1u);
  // A count above the largest saturates there, in both forms.
  EXPECT_EQ(history_entry_from_text(R"({"cmd":"ls","scope":"s","at":5,"count":4294967296})")->count, 4294967295u);
  EXPECT_EQ(history_entry_from_text(R"(["ls","s",5,1099511627776])")->count, 4294967295u);
}

TEST_F(HistoryTest, RecordRefusals) {
  auto h = load();
  const std::string at_limit = std::string(4095, 'x') + "y";
  // The limit counts UTF-8 bytes, not characters: 1365 three-byte characters and one
  // ASCII byte make 4096 bytes, one more character makes 4098.
  std::string wide;
  for (int i = 0; i < 1365; ++i) wide += "中";
  struct Case {
    std::string cmd;
    bool recorded;
  };
  const Case cases[] = {
      {"", false},
      {"   \t ", false},
      {" ls", false},
      {"\tls", true},
      {at_limit, true},
      {at_limit + "   \u3000", true},
      {at_limit + "z", false},
      {wide + "x", true},
      {wide + "中", false},
      {"echo Password=1", false},
      {"mysql -Uroot", false},
      {"MYSQL -P", false},
      {"curl -H 'Authorization: Bearer x'", false},
      {"export GITHUB_TOKEN=abc", false},
      {"cat id_rsa | grep 'BEGIN OPENSSH'", false},
      {"cat /etc/passwd", false},
      {"mysecretive", false},
      {"ssh-keygen -t ed25519", true},
  };
  for (const auto& c : cases) EXPECT_EQ(h->history_record("s", c.cmd), c.recorded) << c.cmd.substr(0, 40);
  auto all = h->history_query(std::nullopt, 100);
  ASSERT_EQ(all.size(), 4u);
  bool found_limit = false, found_tab = false, found_wide = false;
  for (const auto& e : all) {
    found_limit |= e.cmd == at_limit;
    found_tab |= e.cmd == "\tls";
    found_wide |= e.cmd == wide + "x";
  }
  EXPECT_TRUE(found_limit);
  EXPECT_TRUE(found_tab);
  EXPECT_TRUE(found_wide);
}

// The common ways of putting a secret on the command line are refused; the same
// programs without the secret (a prompt asks for it) and look-alikes are kept.
TEST_F(HistoryTest, SecretOnTheCommandLineIsRefused) {
  auto h = load();
  struct Case {
    const char* cmd;
    bool recorded;
  };
  const Case cases[] = {
      {"mysql -h db -uroot -pXXX", false},
      {"mysql -h db -u root -p'XX X'", false},
      {"mysqldump -uroot -pXXX db", false},
      {"/usr/bin/mariadb -h db -pXXX", false},
      {"sshpass -p XXX ssh x", false},
      {"sshpass -pXXX scp f x:", false},
      {"export DB_PASS=XXX", false},
      {"MYSQL_PWD=XXX mysqldump db", false},
      {"env KEY_PASSPHRASE=XXX ./deploy", false},
      {"curl -u admin:XXX https://x/api", false},
      {"curl -s --user admin:XXX https://x", false},
      {"curl -uadmin:XXX https://x", false},
      {"redis-cli -h cache -a XXX", false},
      {"redis-cli -aXXX ping", false},
      {"echo XXX | sudo -S apt update", false},
      {"printf 'XXX\\n' | sudo -u deploy -kS systemctl restart app", false},
      {"echo XXX|sudo --stdin id", false},
      {"git clone https://alice:XXX@git.example.com/x.git", false},
      {"wget ftp://u:XXX@files/x", false},
      // near misses that stay
      {"mysql -h db -u root -p", true},
      {"mysql -h db -P 3306 db", true},
      {"export PATH=$PATH:/opt/bin", true},
      {"export SSH_ASKPASS=/usr/bin/ksshaskpass", true},
      {"cd $OLDPWD", true},
      {"curl -u admin https://x", true},
      {"curl -s https://x:8443/a@b", true},
      {"git clone https://host/x", true},
      {"git clone https://alice@git.example.com/x.git", true},
      {"ssh -p 2222 root@h", true},
      {"docker run -u 1000:1000 img", true},
      {"sudo -S ls", true},
      {"cat notes | sudo tee -a /etc/x", true},
      {"sudo -u www-data ls | grep -v S", true},
      {"redis-cli -h cache ping", true},
  };
  for (const auto& c : cases) EXPECT_EQ(h->history_record("s", c.cmd), c.recorded) << c.cmd;
}

// Further programs that take a password as an option's value: the value forms are refused;
// the same options pointing at a file, a variable or a prompt, and options of the same
// letter that mean something else, are kept.
TEST_F(HistoryTest, PasswordOptionValuesAreRefused) {
  auto h = load();
  struct Case {
    const char* cmd;
    bool recorded;
  };
  const Case cases[] = {
      {"docker login -u me -p XXX", false},
      {"docker login -u me -pXXX registry.example", false},
      {"docker login -p=XXX", false},
      {"sudo docker login --username me --password XXX", false},
      {"docker login --password=XXX", false},
      {"openssl rsa -in k.pem -passin pass:XXX -out o.pem", false},
      {"openssl pkcs12 -export -in c.pem -passout pass:XXX", false},
      {"openssl enc -aes-256-cbc -pass pass:XXX -in f", false},
      {"openssl req -new -key k.pem --passin=pass:XXX", false},
      {"smbclient //srv/share -U alice%XXX", false},
      {"smbclient -Ualice%XXX -L srv", false},
      {"smbclient --user=alice%XXX //srv/s", false},
      {"ldapsearch -x -D cn=admin -w XXX -b dc=x", false},
      {"ldapmodify -x -wXXX -f c.ldif", false},
      {"ldapadd -xw XXX -f c.ldif", false},
      {"redis-cli --pass XXX ping", false},
      {"redis-cli --pass=XXX ping", false},
      {"gpg --batch --passphrase XXX -d f.gpg", false},
      {"gpg2 --passphrase=XXX -c f", false},
      {"zip -P XXX a.zip f", false},
      {"zip -rP XXX a.zip dir", false},
      {"unzip -P XXX a.zip", false},
      {"7z a -pXXX a.7z dir", false},
      {"7za x -PXXX a.7z", false},
      {"lftp -u alice,XXX sftp://h", false},
      {"lftp -c open -u alice,XXX h", false},
      {"ssh-keygen -t ed25519 -N XXX -f k", false},
      {"ssh-keygen -p -P OLD -N NEW -f k", false},
      {"ssh-keygen -qNXXX -f k", false},
      {"sudo -S apt update <<< XXX", false},
      {"sudo -S id <<<XXX", false},
      {"sudo -kS id <<< 'XXX'", false},
      // the same programs without a secret on the line
      {"docker run -u 1000:1000 img", true},
      {"docker run -p 8080:80 img", true},
      {"docker login -u me registry.example", true},
      {"ssh -p 2222 root@h", true},
      {"openssl rsa -in k.pem -passin env:KEY_PW", true},
      {"openssl rsa -in k.pem -passin file:/run/pw -passout stdin", true},
      {"openssl x509 -in c.pem -noout -text", true},
      {"smbclient //srv/share -U alice", true},
      {"smbclient -L srv -N", true},
      {"ldapsearch -x -D cn=admin -W -b dc=x", true},
      {"ldapsearch -x -y pw.txt -b dc=x", true},
      {"redis-cli --askpass ping", true},
      {"gpg --batch --passphrase-file pw.txt -d f.gpg", true},
      {"gpg --passphrase-fd 0 -d f.gpg", true},
      {"zip -r a.zip dir", true},
      {"zip -e a.zip f", true},
      {"unzip -p a.zip f", true},
      {"unzip -o a.zip -d out", true},
      {"7z a -p a.7z dir", true},
      {"7z x a.7z -o/tmp/out", true},
      {"lftp -u alice sftp://h", true},
      {"ssh-keygen -t ed25519 -N '' -f k", true},
      {"ssh-keygen -t rsa -N \"\" -f k", true},
      {"ssh-keygen -p -f k", true},
      {"ssh-keygen -R h", true},
      {"sudo -S ls", true},
      {"sudo tee f <<< text", true},
      {"sudo -S cat < notes", true},
  };
  for (const auto& c : cases) EXPECT_EQ(h->history_record("s", c.cmd), c.recorded) << c.cmd;
}

// A password or token given as a plain argument (smbclient's after the service, vault
// login's token) or as the value of a further program's option is refused; the same programs
// asking for it, options of the same letter meaning something else, and the service, option
// values, quoted words and redirections around such an argument are kept.
TEST_F(HistoryTest, PasswordArgumentsAndFurtherOptionsAreRefused) {
  auto h = load();
  struct Case {
    const char* cmd;
    bool recorded;
  };
  const Case cases[] = {
      {"openssl enc -aes-256-cbc -k XXX -in f -out f.enc", false},
      {"openssl enc -aes-256-cbc -salt -in f -out f.enc -k XXX", false},
      {"openssl enc -d -aes-256-cbc -k=XXX -in f.enc", false},
      {"smbclient //srv/share XXX -U alice", false},
      {"smbclient -U alice //srv/share XXX", false},
      {"smbclient '\\\\srv\\share' XXX -W CORP -U alice", false},
      {"smbclient //srv/share -U alice -c 'ls' 'XX X'", false},
      {"smbclient -L srv XXX", false},
      {"podman login -u me -p XXX quay.io", false},
      {"podman login -u me -pXXX", false},
      {"podman login --password XXX quay.io", false},
      {"podman login --password=XXX", false},
      {"sqlcmd -S db -U sa -P XXX", false},
      {"sqlcmd -S db -U sa -PXXX -Q 'select 1'", false},
      {"sqlcmd -S db -U sa -P OLD -z NEW", false},
      {"vault login hvs.XXX", false},
      {"vault login -no-print hvs.XXX", false},
      {"vault login -method=token hvs.XXX", false},
      {"vault login -address https://v:8200 hvs.XXX", false},
      {"vault login token=XXX", false},
      {"az login -u me@example.org -p XXX", false},
      {"az login -u me@example.org -pXXX", false},
      {"az login --service-principal -u app -p XXX --tenant t", false},
      {"az login -u me@example.org --password XXX", false},
      {"az login -u me@example.org --password=XXX", false},
      // the same programs without a secret on the line
      {"openssl enc -d -aes-256-cbc -in f.enc -out f", true},
      {"openssl enc -aes-256-cbc -kfile key.txt -in f -out f.enc", true},
      {"openssl enc -aes-256-cbc -pbkdf2 -in f -out f.enc", true},
      {"openssl s_client -connect h:443 -keylogfile k.log", true},
      {"smbclient -L srv -U alice", true},
      {"smbclient //srv/share -U alice", true},
      {"smbclient -N //srv/public", true},
      {"smbclient //srv/share -U alice -c 'get report.pdf'", true},
      {"smbclient //srv/share --user alice --command 'get report.pdf'", true},
      {"smbclient //srv/share -U alice -m SMB3 < cmds.txt", true},
      {"smbclient //srv/share -U alice 2>/dev/null", true},
      {"podman login -u me quay.io", true},
      {"podman login quay.io", true},
      {"podman run -p 8080:80 img", true},
      {"sqlcmd -S db -U sa", true},
      {"sqlcmd -S db -E -Q 'select 1'", true},
      {"sqlcmd -S db -U sa -p", true},
      {"vault status", true},
      {"vault login", true},
      {"vault login -", true},
      {"vault login -method=userpass username=me", true},
      {"vault login -method userpass username=me", true},
      {"vault login -method=oidc -path=corp role=dev", true},
      {"vault token lookup", true},
      {"az login", true},
      {"az login --use-device-code", true},
      {"az login -u me@example.org", true},
      {"az group list -o table", true},
  };
  for (const auto& c : cases) EXPECT_EQ(h->history_record("s", c.cmd), c.recorded) << c.cmd;
}

// A program's rules that read a plain word as the secret hold where it is the program the
// command runs: its first word, or the word that sudo, env, time, xargs, ssh HOST, sh -c and
// the like run behind their options, after | && || ; as well. A program's name anywhere else
// (a package to install, a file to list) is only a word, and smbclient's -T takes the words
// behind it for its tar file and the names to put in it.
TEST_F(HistoryTest, AProgramsRulesHoldOnlyWhereItIsTheProgramRun) {
  auto h = load();
  struct Case {
    const char* cmd;
    bool recorded;
  };
  const Case cases[] = {
      {"sudo apt install smbclient cifs-utils", true},
      {"apt-get install -y smbclient samba-common-bin", true},
      {"ls -l /usr/bin/smbclient /usr/bin/smbget", true},
      {"dpkg -L smbclient samba-common-bin", true},
      {"sudo apt install vault smbclient unzip", true},
      {"smbclient //nas/backup -U alice -Tc backup.tar docs", true},
      {"smbclient //nas/backup -U alice -NTx backup.tar", true},
      {"find / -name smbclient -exec ls -l {} +", true},
      {"smbclient //nas/backup XXX -U alice -Tc backup.tar docs", false},
      // behind the programs that run another, and after a separator
      {"sudo -u backup smbclient //srv/share XXX", false},
      {"sudo -- docker login -u me -p XXX", false},
      {"env -i LANG=C smbclient //srv/share XXX -U alice", false},
      {"time mysqldump -uroot -pXXX db", false},
      {"nice -n 10 zip -P XXX a.zip f", false},
      {"ls | xargs -I{} zip -P XXX {}.zip {}", false},
      {"timeout -s KILL 30 redis-cli -a XXX ping", false},
      {"LC_ALL=C 2>/dev/null lftp -u alice,XXX h", false},
      {"ssh -p 2222 db1 redis-cli -a XXX info", false},
      {"ssh db1 'sudo -u redis redis-cli -a XXX info'", false},
      {"time -f '%e s' sshpass -p XXX ssh h", false},
      {"parallel -j 4 sshpass -p XXX ssh {} uptime ::: h1 h2", false},
      {"find . -name '*.zip' -exec unzip -P XXX {} \\;", false},
      {"docker run --rm -it -e A=1 -v /x:/y redis:7 redis-cli -h cache -a XXX info", false},
      {"eval \"sshpass -p XXX ssh h\"", false},
      {"docker compose exec redis redis-cli -a XXX info", false},
      {"sudo docker run --rm mongo:7 mongosh --host db1 -u admin -p XXX", false},
      {"strace -f -o trace.log sshpass -p XXX ssh h", false},
      {">log 2>&1 lftp -u alice,XXX h", false},
      {"docker exec -it cache redis-cli -a XXX info", false},
      {"kubectl -n prod exec -it cache-0 -- redis-cli -a XXX info", false},
      {"bash -lc 'sqlcmd -S db -U sa -P XXX'", false},
      {"su - postgres -c 'ldapsearch -x -w XXX'", false},
      {"cd /srv && vault login hvs.XXX", false},
      {"uptime; sshpass -p XXX ssh h", false},
      {"false || 7z a -pXXX a.7z dir", false},
      {"if sshpass -p XXX ssh h true; then echo ok; fi", false},
      {"for h in a b; do sshpass -p XXX ssh $h; done", false},
      {"sudo -u deploy env HOME=/srv nohup stdbuf -oL gpg --passphrase XXX -c f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(h->history_record("s", c.cmd), c.recorded) << c.cmd;
}

// Lines typed to a program that reads them as its commands carry a password in these forms:
// Redis's AUTH and its kin, SQL's IDENTIFIED BY, MongoDB's pwd and db.auth; and so do the
// command lines of the MongoDB shells and tools (-p), Windows' net use and the Samba tools'
// user%password. The same commands without the password are kept.
TEST_F(HistoryTest, PasswordsInLinesTypedToAProgramAreRefused) {
  auto h = load();
  struct Case {
    const char* cmd;
    bool recorded;
  };
  const Case cases[] = {
      {"AUTH XXX", false},
      {"AUTH default XXX", false},
      {"auth app XXX", false},
      {"redis-cli -h cache -p 6380 AUTH XXX", false},
      {"HELLO 3 AUTH default XXX", false},
      {"MIGRATE h 6379 \"\" 0 5000 AUTH XXX KEYS a b", false},
      {"CONFIG SET requirepass XXX", false},
      {"config set masterauth XXX", false},
      {"ACL SETUSER app on >XXX ~* +@all", false},
      {"ALTER USER 'root'@'localhost' IDENTIFIED BY 'XXX';", false},
      {"CREATE USER 'app'@'%' IDENTIFIED BY 'XXX';", false},
      {"SET PASSWORD FOR 'app'@'%' = 'XXX';", false},
      {"create user if not exists app@'%' identified by 'XXX';", false},
      {"ALTER USER scott IDENTIFIED BY XXX", false},
      {"GRANT ALL ON app.* TO 'app'@'%' IDENTIFIED BY 'XXX';", false},
      {"mysql -h db -e \"CREATE USER 'app'@'%' IDENTIFIED BY 'XXX'\"", false},
      {"db.createUser({user: 'app', pwd: 'XXX', roles: ['readWrite']})", false},
      {R"(db.getSiblingDB('admin').createUser({"user":"app","pwd":"XXX","roles":[]}))", false},
      {"db.updateUser('app', {pwd: \"XXX\"})", false},
      {"db.auth('app', 'XXX')", false},
      {"mongo -u admin -p XXX --authenticationDatabase admin", false},
      {"mongosh --host db1 -u admin -p XXX", false},
      {"mongodump -u admin -pXXX -d app", false},
      {"net use \\\\fs1\\share XXX /user:alice", false},
      {"net use Z: \\\\fs1\\share XXX /user:CORP\\alice /persistent:yes", false},
      {"net ads join -U admin%XXX", false},
      {"rpcclient -U alice%XXX srv", false},
      // the same programs without a password
      {"SELECT user, host FROM mysql.user;", true},
      {"CREATE USER 'app'@'%' IDENTIFIED WITH auth_socket;", true},
      {"git commit -m 'crash identified by fuzzing'", true},
      {"redis-cli INFO", true},
      {"redis-cli -h cache -p 6380 ping", true},
      {"AUTH", true},
      {"CONFIG GET requirepass", true},
      {"CONFIG SET maxmemory 2gb", true},
      {"ACL SETUSER app on ~* +@all", true},
      {"mongo --host db1", true},
      {"mongo -u admin -p --authenticationDatabase admin", true},
      {"mongosh -u admin -p", true},
      {"db.users.find()", true},
      {"db.users.find({pwd: {$exists: true}})", true},
      {"echo \"pwd: $(pwd)\"", true},
      {"net use", true},
      {"net use Z: /delete", true},
      {"net use \\\\fs1\\share /user:alice", true},
      {"net use \\\\fs1\\share * /user:alice", true},
      {"net ads join -U admin", true},
  };
  for (const auto& c : cases) EXPECT_EQ(h->history_record("s", c.cmd), c.recorded) << c.cmd;
}

// A secret in its program's own form is refused wherever the program stands: behind a program
// that runs another, one the filter knows or not, and in the shell's forms that hide it (a
// leading \ or !, $( ), backticks, a quoted command line, a line continuation).
TEST_F(HistoryTest, SecretsAreRefusedWhereverTheirProgramRuns) {
  auto h = load();
  for (const std::string& cmd : history_cases::secret_lines()) EXPECT_FALSE(h->history_record("s", cmd)) << cmd;
  EXPECT_TRUE(h->history_query(std::nullopt, 10).empty());
}

// Lines that name such a program as an argument, run it without a secret, or only name the
// words of a line typed to one (grep, sed, git, echo, printf) are kept.
TEST_F(HistoryTest, OrdinaryLinesThatNameSuchProgramsAreKept) {
  auto h = load();
  for (std::string_view cmd : history_cases::kOrdinaryLines) EXPECT_TRUE(h->history_record("s", cmd)) << cmd;
}

// An older history holding both: its load drops every secret and keeps every ordinary line.
TEST_F(HistoryTest, LoadDropsTheSecretsAndKeepsEveryOrdinaryLine) {
  std::string text;
  uint64_t at = 0;
  auto line = [&](std::string_view cmd) { return history_entry_json({std::string(cmd), "s", ++at, 1}) + "\n"; };
  std::string kept;
  for (std::string_view cmd : history_cases::kOrdinaryLines) {
    const std::string one = line(cmd);
    kept += one;
    text += one;
  }
  for (const std::string& cmd : history_cases::secret_lines()) text += line(cmd);
  spit(file, text);
  std::vector<load::Problem> problems;
  auto h = HistoryStore::history_load(dir.path(), nullptr, &problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(h->size(), history_cases::kOrdinaryLines.size());
  EXPECT_EQ(slurp(file), kept);
  EXPECT_EQ(h->appended_lines(), history_cases::kOrdinaryLines.size());
}

TEST_F(HistoryTest, RepeatsCountAndAppendLines) {
  auto h = load();
  ASSERT_TRUE(h->history_record("  root@h:22 ", "ls  "));
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(h->history_record("root@h:22", "ls"));
  ASSERT_TRUE(h->history_record("other", "ls"));
  auto mine = h->history_query(std::string("root@h:22"), 10);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].count, 2u);
  EXPECT_EQ(mine[0].cmd, "ls");
  EXPECT_EQ(count_lines(slurp(file)), 3u);
  EXPECT_TRUE(h->history_query(std::string("  root@h:22 "), 10).empty());

  auto again = load();
  auto reloaded = again->history_query(std::string("root@h:22"), 10);
  ASSERT_EQ(reloaded.size(), 1u);
  EXPECT_EQ(reloaded[0], mine[0]);
  EXPECT_EQ(again->appended_lines(), 3u);
  EXPECT_EQ(testing::mode_of(file), 0600u);
}

TEST_F(HistoryTest, CountSaturates) {
  spit(file, R"({"cmd":"ls","scope":"s","at":1,"count":4294967295})" "\n");
  auto h = load();
  ASSERT_TRUE(h->history_record("s", "ls"));
  EXPECT_EQ(h->history_query(std::string("s"), 1)[0].count, 4294967295u);
}

TEST_F(HistoryTest, QueryOrderAndLimits) {
  std::string text;
  for (int i = 0; i < 5100; ++i)
    text += "{\"cmd\":\"c" + std::to_string(i) + "\",\"scope\":\"s\",\"at\":" + std::to_string(1000 + i) + "}\n";
  spit(file, text);
  auto h = load();
  auto newest = h->history_query(std::nullopt, 0);
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0].cmd, "c5099");
  EXPECT_EQ(h->history_query(std::nullopt, 3)[2].cmd, "c5097");
  EXPECT_EQ(h->history_query(std::nullopt, 10000).size(), 5000u);
  EXPECT_EQ(h->history_query(std::nullopt, UINT64_MAX).size(), 5000u);
  EXPECT_TRUE(h->history_query(std::string("nope"), 10).empty());
}

TEST_F(HistoryTest, LoadKeepsTheNewest5000AndLeavesTheFile) {
  std::string text;
  for (int i = 0; i < 6000; ++i)
    text += "{\"cmd\":\"c" + std::to_string(i) + "\",\"scope\":\"s\",\"at\":" + std::to_string(6000 - i) + "}\n";
  spit(file, text);
  auto h = load();
  EXPECT_EQ(h->size(), 5000u);
  auto oldest = h->history_query(std::nullopt, 5000).back();
  EXPECT_EQ(oldest.at, 1001u);
  EXPECT_EQ(slurp(file), text);
  EXPECT_EQ(h->appended_lines(), 6000u);
}

TEST_F(HistoryTest, BadLinesAreSkippedOneByOne) {
  spit(file,
       "\xEF\xBB\xBF{\"cmd\":\"bom\",\"scope\":\"s\",\"at\":1}\n"
       "{\"cmd\":\"crlf\",\"scope\":\"s\",\"at\":2}\r\n"
       "{\"cmd\":\"bad\xff\",\"scope\":\"s\",\"at\":3}\n"
       "{\"cmd\":\"\",\"scope\":\"s\",\"at\":4}\n"
       "\n   \n"
       "{\"cmd\":\"neg\",\"scope\":\"s\",\"at\":-1}\n"
       "garbage\n"
       "  {\"cmd\":\"spaced\",\"scope\":\"s\",\"at\":5}  \n"
       "[\"arr\",\"s\",6]");
  auto h = load();
  std::vector<std::string> cmds;
  for (const auto& e : h->history_query(std::nullopt, 100)) cmds.push_back(e.cmd);
  EXPECT_EQ(cmds, (std::vector<std::string>{"arr", "spaced", "crlf", "bom"}));
  // The damaged lines are kept aside and the file is rewritten from the four intact entries.
  EXPECT_EQ(h->appended_lines(), 4u);
  EXPECT_EQ(count_lines(slurp(file)), 4u);
}

std::vector<std::filesystem::path> corrupt_copies(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind("history.ndjson.corrupt-", 0) == 0) out.push_back(e.path());
  return out;
}

// Intact lines, one that is not UTF-8, and a last one cut short by a crash.
const std::string kDamaged =
    "{\"cmd\":\"one\",\"scope\":\"s\",\"at\":1}\n"
    "{\"cmd\":\"two\xff\",\"scope\":\"s\",\"at\":2}\n"
    "{\"cmd\":\"three\",\"scope\":\"s\",\"at\":3,\"count\":4}\n"
    "{\"cmd\":\"four\",\"scope\":\"t\",\"at\":4}\n"
    "{\"cmd\":\"fi";
const std::string kIntact =
    "{\"cmd\":\"one\",\"scope\":\"s\",\"at\":1,\"count\":1}\n"
    "{\"cmd\":\"three\",\"scope\":\"s\",\"at\":3,\"count\":4}\n"
    "{\"cmd\":\"four\",\"scope\":\"t\",\"at\":4,\"count\":1}\n";

// Damaged lines: every intact entry is kept, the original is copied aside byte for byte and
// the file rewritten from the intact entries, so the next start finds nothing wrong.
TEST_F(HistoryTest, DamagedLinesAreKeptAsideAndTheFileRewritten) {
  spit(file, kDamaged);
  std::vector<load::Problem> problems;
  auto h = HistoryStore::history_load(dir.path(), nullptr, &problems);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].file, file);
  EXPECT_EQ(problems[0].damage, load::Damage::UnreadableHistoryLines);
  EXPECT_EQ(problems[0].count, 2u);
  ASSERT_TRUE(problems[0].kept.ok()) << problems[0].kept.error();
  EXPECT_EQ(corrupt_copies(dir.path()), std::vector<std::filesystem::path>{*problems[0].kept});
  EXPECT_EQ(slurp(*problems[0].kept), kDamaged);
  EXPECT_EQ(slurp(file), kIntact);
  EXPECT_EQ(h->appended_lines(), 3u);

  // Recording goes back to appending one line.
  ASSERT_TRUE(h->history_record("s", "five"));
  EXPECT_EQ(count_lines(slurp(file)), 4u);
  std::vector<load::Problem> again;
  auto back = HistoryStore::history_load(dir.path(), nullptr, &again);
  EXPECT_TRUE(again.empty());
  EXPECT_EQ(back->size(), 4u);
  EXPECT_EQ(back->history_query(std::string("s"), 10)[1].count, 4u);
  EXPECT_EQ(corrupt_copies(dir.path()).size(), 1u);
}

// When the copy cannot be written, the damaged file is left as it is until it can be moved
// aside; the first write then moves it and writes the whole history, the intact entries too.
TEST_F(HistoryTest, DamagedFileThatCannotBeCopiedIsMovedAsideBeforeTheFirstWrite) {
  spit(file, kDamaged);
  std::vector<load::Problem> problems;
  std::unique_ptr<HistoryStore> h;
  {
    testing::ScopedFileSizeLimit limit(kDamaged.size() / 2);
    ASSERT_TRUE(limit.ok());
    h = HistoryStore::history_load(dir.path(), nullptr, &problems);
  }
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_FALSE(problems[0].kept.ok());
  EXPECT_EQ(slurp(file), kDamaged);
  EXPECT_TRUE(corrupt_copies(dir.path()).empty());
  EXPECT_EQ(h->size(), 3u);
  EXPECT_EQ(h->appended_lines(), 5u);  // every non-empty line of the file, damaged or not

  ASSERT_TRUE(h->history_record("s", "five"));
  auto copies = corrupt_copies(dir.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(slurp(copies[0]), kDamaged);
  EXPECT_EQ(count_lines(slurp(file)), 4u);
  EXPECT_EQ(h->appended_lines(), 4u);
  EXPECT_EQ(load()->size(), 4u);
}

// A file with no readable line at all is moved aside whole as the history loads.
TEST_F(HistoryTest, FileWithNoReadableLineIsMovedAside) {
  const std::string garbage = "\x1f\x8b\x08\x00\xff\xfe binary\n{\"cmd\":\"\",\"scope\":\"s\",\"at\":1}\n";
  spit(file, garbage);
  std::vector<load::Problem> problems;
  auto h = HistoryStore::history_load(dir.path(), nullptr, &problems);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].damage, load::Damage::Unreadable);
  ASSERT_TRUE(problems[0].kept.ok());
  EXPECT_EQ(slurp(*problems[0].kept), garbage);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(h->appended_lines(), 0u);
  ASSERT_TRUE(h->history_record("s", "ls"));
  EXPECT_EQ(count_lines(slurp(file)), 1u);
}

// Lines the reader can read are no damage: a byte-order mark before the first, keys it does
// not know, a count above the largest (it saturates), the positional form. Nothing is told,
// set aside or rewritten.
TEST_F(HistoryTest, WhatTheReaderCanReadIsNoDamage) {
  const std::string text =
      "\xEF\xBB\xBF{\"cmd\":\"bom\",\"scope\":\"s\",\"at\":1}\n"
      "{\"cmd\":\"extra\",\"scope\":\"s\",\"at\":2,\"count\":3,\"cwd\":\"/srv\",\"exit\":{\"code\":0}}\n"
      "{\"cmd\":\"many\",\"scope\":\"s\",\"at\":3,\"count\":8589934592}\n"
      "[\"arr\",\"s\",4,18446744073709551615]\n";
  spit(file, text);
  std::vector<load::Problem> problems;
  auto h = HistoryStore::history_load(dir.path(), nullptr, &problems);
  EXPECT_TRUE(problems.empty());
  std::vector<std::pair<std::string, uint32_t>> got;
  for (const auto& e : h->history_query(std::nullopt, 100)) got.emplace_back(e.cmd, e.count);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, uint32_t>>{
                     {"arr", 4294967295u}, {"many", 4294967295u}, {"extra", 3u}, {"bom", 1u}}));
  EXPECT_EQ(slurp(file), text);
  EXPECT_TRUE(corrupt_copies(dir.path()).empty());
  EXPECT_EQ(h->appended_lines(), 4u);
}

// Entries stored before the filter knew their kind leave memory and the file as the history
// loads: the file is rewritten once without them, nothing is told and nothing kept aside.
TEST_F(HistoryTest, EntriesTheFilterRefusesLeaveAtLoad) {
  spit(file,
       "{\"cmd\":\"uptime\",\"scope\":\"s\",\"at\":1}\n"
       "{\"cmd\":\"docker login -u me -p XXX\",\"scope\":\"s\",\"at\":2}\n"
       "{\"cmd\":\"mysql -uroot -pXXX db\",\"scope\":\"t\",\"at\":3,\"count\":5}\n"
       "[\"vault login hvs.XXX\",\"t\",4]\n"
       "{\"cmd\":\" ls\",\"scope\":\"s\",\"at\":5}\n"
       "{\"cmd\":\"df -h\",\"scope\":\"t\",\"at\":6}\n");
  std::vector<load::Problem> problems;
  auto h = HistoryStore::history_load(dir.path(), nullptr, &problems);
  EXPECT_TRUE(problems.empty());
  std::vector<std::string> cmds;
  for (const auto& e : h->history_query(std::nullopt, 100)) cmds.push_back(e.cmd);
  EXPECT_EQ(cmds, (std::vector<std::string>{"df -h", "uptime"}));
  EXPECT_EQ(slurp(file),
            "{\"cmd\":\"uptime\",\"scope\":\"s\",\"at\":1,\"count\":1}\n"
            "{\"cmd\":\"df -h\",\"scope\":\"t\",\"at\":6,\"count\":1}\n");
  EXPECT_TRUE(corrupt_copies(dir.path()).empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "history.tmp"));
  EXPECT_EQ(h->appended_lines(), 2u);
  // Loading again finds nothing more to drop; recording appends again.
  ASSERT_TRUE(h->history_record("s", "free -m"));
  EXPECT_EQ(count_lines(slurp(file)), 3u);

  // Only refused entries: the file is rewritten empty, not taken for damaged.
  spit(file, "{\"cmd\":\"sshpass -p XXX ssh h\",\"scope\":\"s\",\"at\":1}\n");
  problems.clear();
  EXPECT_EQ(HistoryStore::history_load(dir.path(), nullptr, &problems)->size(), 0u);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(slurp(file), "");
  EXPECT_TRUE(corrupt_copies(dir.path()).empty());
}

// Refused entries beside damaged lines: the copy kept aside holds the damaged lines but not
// the refused entries' lines, and the rewritten file neither.
TEST_F(HistoryTest, RefusedEntriesStayOutOfTheCopyOfADamagedFile) {
  const std::string refused = "{\"cmd\":\"zip -P XXX a.zip f\",\"scope\":\"s\",\"at\":9}\n";
  spit(file, refused + kDamaged);
  std::vector<load::Problem> problems;
  auto h = HistoryStore::history_load(dir.path(), nullptr, &problems);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].damage, load::Damage::UnreadableHistoryLines);
  EXPECT_EQ(problems[0].count, 2u);
  ASSERT_TRUE(problems[0].kept.ok());
  EXPECT_EQ(slurp(*problems[0].kept), kDamaged);
  EXPECT_EQ(slurp(file), kIntact);
  EXPECT_EQ(h->size(), 3u);

  // Damaged lines and refused entries, nothing else: still kept aside and rewritten (empty),
  // so the refused entry is not moved aside whole with the file.
  spit(file, refused + "{\"cmd\":\"fi");
  problems.clear();
  h = HistoryStore::history_load(dir.path(), nullptr, &problems);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].damage, load::Damage::UnreadableHistoryLines);
  ASSERT_TRUE(problems[0].kept.ok());
  EXPECT_EQ(slurp(*problems[0].kept), "{\"cmd\":\"fi");
  EXPECT_EQ(slurp(file), "");
}

TEST_F(HistoryTest, LaterLineWins) {
  spit(file,
       "{\"cmd\":\"ls\",\"scope\":\"s\",\"at\":10,\"count\":7}\n"
       "{\"cmd\":\"ls\",\"scope\":\"s\",\"at\":5}\n");
  auto h = load();
  auto e = h->history_query(std::nullopt, 10);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].at, 5u);
  EXPECT_EQ(e[0].count, 1u);
}

TEST_F(HistoryTest, AppendAddsAMissingLineFeed) {
  spit(file, "{\"cmd\":\"old\",\"scope\":\"s\",\"at\":1}");
  auto h = load();
  ASSERT_TRUE(h->history_record("s", "new"));
  const std::string text = slurp(file);
  EXPECT_EQ(count_lines(text), 2u);
  EXPECT_EQ(load()->size(), 2u);
}

// A full disk while appending: the record stays in memory and no half line is
// left in the file (a later line would otherwise be read after garbage).
TEST_F(HistoryTest, AppendThatCannotBeWrittenWholeLeavesTheFileAsItWas) {
  for (const std::string& before : {std::string("{\"cmd\":\"old\",\"scope\":\"s\",\"at\":1}\n"),
                                   std::string("{\"cmd\":\"old\",\"scope\":\"s\",\"at\":1}")}) {
    SCOPED_TRACE(before);
    spit(file, before);
    auto h = load();
    {
      testing::ScopedFileSizeLimit limit(before.size() + 20);
      ASSERT_TRUE(limit.ok());
      EXPECT_TRUE(h->history_record("s", "echo " + std::string(200, 'x')));
    }
    EXPECT_EQ(slurp(file), before);
    EXPECT_EQ(h->size(), 2u);
    ASSERT_TRUE(h->history_record("s", "pwd"));
    auto back = load();
    EXPECT_EQ(back->size(), 2u);
    EXPECT_EQ(back->history_query(std::nullopt, 1)[0].cmd, "pwd");
    EXPECT_EQ(back->appended_lines(), 2u);
  }
}

// Records from several threads: every line in the file is whole and loads back.
TEST_F(HistoryTest, ConcurrentRecordsNeverInterleave) {
  auto h = load();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i)
        h->history_record("scope" + std::to_string(t), "cmd " + std::to_string(i) + " " + std::string(300, 'a' + t));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(h->size(), 1200u);
  EXPECT_EQ(count_lines(slurp(file)), 1200u);
  auto back = load();
  EXPECT_EQ(back->size(), 1200u);
  EXPECT_EQ(back->appended_lines(), 1200u);
}

TEST_F(HistoryTest, CommandWithLineFeedStaysOnOneLine) {
  auto h = load();
  ASSERT_TRUE(h->history_record("s", "for i in 1 2\ndo echo $i; done"));
  EXPECT_EQ(count_lines(slurp(file)), 1u);
  EXPECT_EQ(load()->history_query(std::nullopt, 1)[0].cmd, "for i in 1 2\ndo echo $i; done");
}

TEST_F(HistoryTest, ClearAndRemoveAlwaysRewrite) {
  auto h = load();
  ASSERT_TRUE(h->history_record("a", "one"));
  ASSERT_TRUE(h->history_record("a", "two"));
  ASSERT_TRUE(h->history_record("b", "one"));
  ASSERT_TRUE(h->history_record("a", "one"));  // four lines for three entries
  EXPECT_EQ(count_lines(slurp(file)), 4u);

  h->history_clear_scope(std::string("nope"));
  EXPECT_EQ(count_lines(slurp(file)), 3u);
  EXPECT_EQ(h->appended_lines(), 3u);

  h->history_remove("a", "missing");
  EXPECT_EQ(count_lines(slurp(file)), 3u);
  h->history_remove(" a", "two");  // untrimmed scope finds nothing
  EXPECT_EQ(h->size(), 3u);
  h->history_remove("a", "two");
  EXPECT_EQ(h->size(), 2u);
  h->history_clear_scope(std::string("a"));
  EXPECT_EQ(h->size(), 1u);
  EXPECT_EQ(load()->history_query(std::nullopt, 10)[0].scope, "b");
  h->history_clear_scope(std::nullopt);
  EXPECT_EQ(slurp(file), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "history.tmp"));
}

TEST_F(HistoryTest, CompactsPast15000Lines) {
  std::string text;
  for (int i = 0; i < 15000; ++i) text += "{\"cmd\":\"same\",\"scope\":\"s\",\"at\":" + std::to_string(i) + "}\n";
  spit(file, text);
  auto h = load();
  EXPECT_EQ(h->appended_lines(), 15000u);
  ASSERT_TRUE(h->history_record("s", "other"));  // line 15001 triggers the rewrite
  EXPECT_EQ(count_lines(slurp(file)), 2u);
  EXPECT_EQ(h->appended_lines(), 2u);
  auto back = load()->history_query(std::nullopt, 10);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].cmd, "other");
}

TEST_F(HistoryTest, SeparatorInsideScopeOrCommandDoesNotMixEntries) {
  auto h = load();
  ASSERT_TRUE(h->history_record("a\x01" "b", "c"));
  ASSERT_TRUE(h->history_record("a", "b\x01" "c"));
  EXPECT_EQ(h->size(), 2u);
  EXPECT_EQ(h->history_query(std::string("a"), 10)[0].cmd, "b\x01" "c");
}

TEST_F(HistoryTest, UnreadableFileIsKeptAsideBeforeWriting) {
  std::filesystem::create_directory(file);  // exists, cannot be read as a file
  std::filesystem::create_directory(file / "inside");
  std::vector<load::Problem> problems;
  auto h = HistoryStore::history_load(dir.path(), nullptr, &problems);
  EXPECT_EQ(h->size(), 0u);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].damage, load::Damage::Unreadable);
  ASSERT_TRUE(problems[0].kept.ok());
  EXPECT_TRUE(std::filesystem::is_directory(*problems[0].kept / "inside"));  // moved already
  ASSERT_TRUE(h->history_record("s", "ls"));
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
  bool aside = false;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    aside |= e.path().filename().string().rfind("history.ndjson.corrupt-", 0) == 0 && e.is_directory();
  EXPECT_TRUE(aside);
}

TEST_F(HistoryTest, AppendFailureStillRecordsInMemory) {
  auto h = HistoryStore::history_load(dir / "missing-folder");
  EXPECT_TRUE(h->history_record("s", "ls"));
  EXPECT_EQ(h->history_query(std::nullopt, 10).size(), 1u);
}

}  // namespace
}  // namespace pelko
