#!/usr/bin/env bash
# A test certificate authority and a code-signing certificate issued by it, for the signature tests:
#   make-test-certificate.sh DIR
# DIR/ca.pem        the authority a verifier is told to trust
# DIR/other-ca.pem  an authority that issued nothing here (trusting only it must fail)
# DIR/signer.pfx    the publisher's certificate, its chain and key (password in DIR/password)
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
authority() {  # authority NAME SUBJECT
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 3650 -subj "$2" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
authority ca "/CN=Orvane Test Root"
authority other-ca "/CN=Somebody Else's Root"
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/O=Orvane Test Publisher/CN=Orvane Test Publisher" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out signer.pem -days 3650 \
  -extfile signer.ext 2>/dev/null
echo "orvane-test" > password
openssl pkcs12 -export -out signer.pfx -inkey signer.key -in signer.pem -certfile ca.pem -passout file:password
rm -f ca.key other-ca.key ca.srl signer.key signer.csr signer.ext
